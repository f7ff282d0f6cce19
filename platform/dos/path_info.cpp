// What a path names, looked up as written: a configured path such as "/x/in*" is a
// directory of that name or nothing, never the first match of a pattern.
#include "platform/dos/internal.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>

namespace dos {
namespace {

ULONG Saturated(long long n) {
  return n > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<ULONG>(n);
}

}  // namespace
}  // namespace dos

APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf) {
  if (!pszPathName || !pInfoBuf) return ERROR_INVALID_PARAMETER;
  if (ulInfoLevel != FIL_STANDARD || cbInfoBuf < sizeof(FILESTATUS3))
    return ERROR_INVALID_PARAMETER;
  std::string path = dos::LiteralPath(pszPathName);
  struct stat st;
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return dos::MissingError(path);
    return errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : dos::ApiretFromErrno(errno);
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  auto* pfs = static_cast<PFILESTATUS3>(pInfoBuf);
  std::memset(pfs, 0, sizeof *pfs);
  pfs->attrFile = S_ISDIR(st.st_mode) ? FILE_DIRECTORY : FILE_ARCHIVED;
  if (!(st.st_mode & S_IWUSR)) pfs->attrFile |= FILE_READONLY;
  pfs->cbFile = S_ISDIR(st.st_mode) ? 0 : dos::Saturated(st.st_size);
  pfs->cbFileAlloc = dos::Saturated(static_cast<long long>(st.st_blocks) * 512);
  return NO_ERROR;
}
