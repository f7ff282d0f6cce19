// One holder at a time of a directory: flock of the directory opened read-only, so
// that any user who can read it takes part, whichever mount namespace or private
// runtime directory each process has.
#include "platform/dos/own_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace dos {
namespace {

struct DirectoryLock {
  int fd = -1;
  ~DirectoryLock() {
    if (fd >= 0) close(fd);  // the lock goes with the last descriptor of its open
  }
};

HandleTable<DirectoryLock>& Locks() {
  static auto* table = new HandleTable<DirectoryLock>(0x50000000);
  return *table;
}

}  // namespace
}  // namespace dos

APIRET DosRequestDirectoryLock(PCSZ pszDirectory, ULONG ulTimeout, PHDIRLOCK phdl) {
  if (!phdl || (ulTimeout != SEM_IMMEDIATE_RETURN && ulTimeout != SEM_INDEFINITE_WAIT))
    return ERROR_INVALID_PARAMETER;
  auto lock = std::make_shared<dos::DirectoryLock>();
  if (APIRET rc = dos::OpenDirectory(dos::LiteralPath(pszDirectory), &lock->fd)) return rc;
  int how = LOCK_EX | (ulTimeout == SEM_IMMEDIATE_RETURN ? LOCK_NB : 0);
  int err = 0;
  while (flock(lock->fd, how) != 0) {
    if (errno == EINTR) continue;
    err = errno;
    break;
  }
  if (err == EWOULDBLOCK) return ERROR_TIMEOUT;
  if (err) return dos::ApiretFromErrno(err);
  *phdl = dos::Locks().Add(std::move(lock));
  return NO_ERROR;
}

APIRET DosReleaseDirectoryLock(HDIRLOCK hdl) {
  return dos::Locks().Remove(hdl) ? NO_ERROR : ERROR_INVALID_HANDLE;
}
