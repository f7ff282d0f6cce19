// What a path names, looked up as written: a configured path such as "/x/in*" is a
// directory of that name or nothing, never the first match of a pattern.
#include "platform/dos/internal.h"

#include <errno.h>
#include <sys/stat.h>

APIRET DosQueryPathAttributes(PCSZ pszPathName, PULONG pulAttributes) {
  if (!pszPathName || !pulAttributes) return ERROR_INVALID_PARAMETER;
  std::string path = dos::LiteralPath(pszPathName);
  struct stat st;
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return dos::MissingError(path);
    return errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : dos::ApiretFromErrno(errno);
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  *pulAttributes = S_ISDIR(st.st_mode) ? FILE_DIRECTORY : FILE_ARCHIVED;
  if (!(st.st_mode & S_IWUSR)) *pulAttributes |= FILE_READONLY;
  return NO_ERROR;
}
