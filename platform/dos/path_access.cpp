// What a configuration check asks of a path: may this process make and remove files
// in a directory or run a file, and do two paths share a file system. Nothing is
// created, opened for writing or run to find out.
#include "platform/dos/internal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

APIRET DosQueryPathAccess(PCSZ pszPath, ULONG flAccess) {
  if (!pszPath || !*pszPath || !flAccess) return ERROR_INVALID_PARAMETER;
  std::string path = dos::LiteralPath(pszPath);
  int iMode = 0;
  if (flAccess & PATHACC_CREATE_DELETE) iMode |= W_OK | X_OK;
  if (flAccess & PATHACC_EXECUTE) iMode |= X_OK;
  // The effective ids, as the process's own opens and unlinks will be judged.
  if (faccessat(AT_FDCWD, path.c_str(), iMode, AT_EACCESS) != 0) {
    if (errno == EROFS) return ERROR_WRITE_PROTECT;
    return errno == ENOENT ? dos::MissingError(path) : dos::ApiretFromErrno(errno);
  }
  // access() answers by the mode bits alone for some read-only mounts (a bind mount
  // made read-only); the mount's own flag settles it.
  struct statvfs vfs;
  if ((flAccess & PATHACC_CREATE_DELETE) && statvfs(path.c_str(), &vfs) == 0 &&
      (vfs.f_flag & ST_RDONLY))
    return ERROR_WRITE_PROTECT;
  return NO_ERROR;
}

APIRET DosQuerySameDevice(PCSZ pszPath1, PCSZ pszPath2) {
  if (!pszPath1 || !*pszPath1 || !pszPath2 || !*pszPath2) return ERROR_INVALID_PARAMETER;
  struct stat st1, st2;
  for (auto [psz, pst] : {std::pair{pszPath1, &st1}, std::pair{pszPath2, &st2}}) {
    std::string path = dos::LiteralPath(psz);
    if (stat(path.c_str(), pst) != 0)
      return errno == ENOENT ? dos::MissingError(path) : dos::ApiretFromErrno(errno);
  }
  return st1.st_dev == st2.st_dev ? NO_ERROR : ERROR_NOT_SAME_DEVICE;
}
