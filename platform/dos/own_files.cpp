/*
 * Opens a directory and visits its regular files whose names pass a filter; the names come from
 * the listing of the path, while each file is opened relative to the caller's descriptor.
 */
#include "platform/dos/own_files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace dos {

APIRET OpenDirectory(const std::string& path, int* pfd) {
  *pfd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (*pfd >= 0) return NO_ERROR;
  return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ApiretFromErrno(errno);
}

APIRET ForEachOwnFile(
    int dirfd, const std::string& dir, NameFilter wanted,
    const std::function<void(const char* name, int fd, const struct stat& st)>& fn) {
  std::shared_ptr<const Listing> listing;
  if (int err = ListDirectory(dir, wanted, &listing))
    return err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ApiretFromErrno(err);
  for (const Listing::Entry& e : listing->entries) {
    const char* name = &listing->names[e.name];
    // Without O_NONBLOCK, opening a FIFO could hang here before fstat gets to reject it.
    int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    // A listed name may be gone by now or be a link; it is skipped and the walk goes on.
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) fn(name, fd, st);
    close(fd);
  }
  return NO_ERROR;
}

}  // namespace dos
