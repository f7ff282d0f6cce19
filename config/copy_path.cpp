#include "config/copy_path.h"

#include <cstdlib>
#include <cstring>

char* CopyPath(const char* pszValue) {
  size_t cch = std::strlen(pszValue);
  char* pszCopy = static_cast<char*>(std::calloc(cch + 2, 1));
  if (!pszCopy) return nullptr;
  std::memcpy(pszCopy, pszValue, cch);
  // Only one separator goes: "C:\" becomes "C:", a doubled one keeps one.
  if (cch > 0 && (pszCopy[cch - 1] == '\\' || pszCopy[cch - 1] == '/')) pszCopy[cch - 1] = '\0';
  return pszCopy;
}
