#include "platform/dos/own_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace dos {

APIRET ForEachOwnFile(
    PCSZ pszDirectory, const std::function<bool(const char* name)>& wanted,
    const std::function<void(int dirfd, const char* name, int fd, const struct stat& st)>& fn) {
  int dirfd = open(pszDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0)
    return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ApiretFromErrno(errno);
  DIR* dir = fdopendir(dirfd);
  if (!dir) {
    close(dirfd);
    return ApiretFromErrno(errno);
  }
  while (dirent* d = readdir(dir)) {
    if (!wanted(d->d_name)) continue;
    int fd = openat(dirfd, d->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) fn(dirfd, d->d_name, fd, st);
    close(fd);
  }
  closedir(dir);
  return NO_ERROR;
}

}  // namespace dos
