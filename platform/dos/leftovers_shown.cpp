// Whether a directory shows any of the layer's hidden files, from its kept listing:
// a mover looks for what a killed process left only while there is something to find.
#include "platform/dos/internal.h"

#include <errno.h>

#include <cstring>

namespace dos {
namespace {

// Every hidden name the layer makes begins so: claims, marks and copies in progress.
int IsOwnHiddenName(PCSZ pszName) {
  static const char kOwnPrefix[] = ".tavro-";
  return std::strncmp(pszName, kOwnPrefix, sizeof kOwnPrefix - 1) == 0;
}

}  // namespace
}  // namespace dos

APIRET DosQueryLeftoversShown(PCSZ pszDirectory, HEV hevArrival, PBOOL32 pfShown) {
  if (!pszDirectory || !*pszDirectory || !hevArrival || !pfShown) return ERROR_INVALID_PARAMETER;
  std::string dir = dos::LiteralPath(pszDirectory);
  std::shared_ptr<const dos::Listing> listing;
  if (int err = dos::ListDirectory(dir, dos::IsOwnHiddenName, &listing))
    return err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : dos::ApiretFromErrno(err);
  *pfShown = !dos::PostOnArrival(dir, dos::IsOwnHiddenName, hevArrival);
  return NO_ERROR;
}
