// errno values as the return codes that the layer's callers know.
#include "platform/dos/internal.h"

#include <errno.h>
#include <sys/stat.h>

namespace dos {

APIRET ApiretFromErrno(int err) {
  switch (err) {
    case 0:
      return NO_ERROR;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:  // the layer never opens a symbolic link as the last component
    case ETXTBSY:
    case ENXIO:
    case EXDEV:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EAGAIN:
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case EEXIST:
    case ENOTEMPTY:
      return ERROR_FILE_EXISTS;
    case EINVAL:
    case EFAULT:
      return ERROR_INVALID_PARAMETER;
    case EINTR:
      return ERROR_INTERRUPT;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    default:  // EIO and everything the callers cannot act on
      return ERROR_GEN_FAILURE;
  }
}

APIRET MissingError(const std::string& path) {
  struct stat st;
  std::string dir = DirName(path);
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

}  // namespace dos
