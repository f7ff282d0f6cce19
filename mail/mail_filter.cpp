// Mail bundles carry a weekday abbreviation as their extension, packets ".PKT".
#include "mail/mail_filter.h"

#include <cstring>

static const char* const apszMailExtensions[] = {".MO", ".TU", ".WE", ".TH",
                                                 ".FR", ".SA", ".SU", ".PKT"};

// Only A-Z fold: names with bytes beyond ASCII compare unchanged.
static char FoldAscii(char ch) {
  return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
}

int EqualNoCase(const char* psz1, const char* psz2, std::size_t cch) {
  for (std::size_t i = 0; i < cch; i++) {
    if (FoldAscii(psz1[i]) != FoldAscii(psz2[i])) return 0;
    if (psz1[i] == '\0') return 1;
  }
  return 1;
}

int IsMailFile(const char* pszName) {
  // Only the tail from the first dot counts: "A.B.PKT" is not a packet.
  const char* pszTail = std::strchr(pszName, '.');
  if (pszTail == nullptr) return 0;
  for (const char* pszExtension : apszMailExtensions) {
    if (EqualNoCase(pszTail, pszExtension, std::strlen(pszExtension))) return 1;
  }
  return 0;
}
