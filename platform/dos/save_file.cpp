// A small file of the program's own, such as the placement file, written whole: it
// may lie in a directory that others can write, so a name planted there is replaced,
// never followed, and a crash never leaves it torn.
#include "platform/dos/copy_temporaries.h"
#include "platform/dos/own_files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace dos {
namespace {

APIRET WriteAll(int fd, const char* pb, ULONG cb) {
  for (ULONG done = 0; done < cb;) {
    ssize_t n = write(fd, pb + done, cb - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? ApiretFromErrno(errno) : ERROR_DISK_FULL;
    done += static_cast<ULONG>(n);
  }
  return fsync(fd) == 0 ? NO_ERROR : ApiretFromErrno(errno);
}

APIRET SaveInto(int dirfd, const std::string& name, const void* pb, ULONG cb) {
  return WriteAndPublish(
      dirfd, [&](int fd) { return WriteAll(fd, static_cast<const char*>(pb), cb); },
      [&](const std::string& temp) {
        return renameat(dirfd, temp.c_str(), dirfd, name.c_str()) == 0 ? NO_ERROR
                                                                       : ApiretFromErrno(errno);
      });
}

}  // namespace
}  // namespace dos

APIRET DosSaveFile(PCSZ pszFile, const void* pb, ULONG cb) {
  if (!pszFile || !*pszFile || (cb && !pb)) return ERROR_INVALID_PARAMETER;
  std::string path = dos::LiteralPath(pszFile);
  std::string name = dos::BaseName(path);
  if (name == "/" || path.back() == '/') return ERROR_ACCESS_DENIED;  // names a directory
  int dirfd;
  APIRET rc = dos::OpenDirectory(dos::DirName(path), &dirfd);
  if (rc) return rc;
  rc = dos::SaveInto(dirfd, name, pb, cb);
  close(dirfd);
  return rc;
}
