// Removing a file, never a directory.
#include "platform/dos/share.h"

#include <errno.h>
#include <unistd.h>

// A file that this process holds open through the layer is refused, as the old
// platform refused it; other processes cannot be kept from it on Linux.
APIRET DosDelete(PCSZ pszFile) {
  if (!pszFile || !*pszFile) return ERROR_INVALID_PARAMETER;
  std::string path = dos::LiteralPath(pszFile);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? dos::MissingError(path) : dos::ApiretFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (dos::IsOpenHere(st.st_dev, st.st_ino)) return ERROR_SHARING_VIOLATION;
  if (unlink(path.c_str()) != 0)
    return errno == ENOENT ? dos::MissingError(path) : dos::ApiretFromErrno(errno);
  return NO_ERROR;
}
