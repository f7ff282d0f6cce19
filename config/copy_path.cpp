#include "config/copy_path.h"

#include <cstdlib>
#include <cstring>

char* CopyPath(const char* pszValue) {
  size_t cch = std::strlen(pszValue);
  char* pszCopy = static_cast<char*>(std::calloc(cch + 2, 1));
  if (!pszCopy) return nullptr;
  // A person may write "\" as the separator; on this system only "/" is one.
  for (size_t ich = 0; ich < cch; ich++) pszCopy[ich] = pszValue[ich] == '\\' ? '/' : pszValue[ich];
  // Only one separator goes: "in/" becomes "in", a doubled one keeps one.
  if (cch > 0 && pszCopy[cch - 1] == '/') pszCopy[cch - 1] = '\0';
  return pszCopy;
}
