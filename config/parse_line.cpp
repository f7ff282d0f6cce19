#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "config/keywords.h"
#include "config/message_box.h"

// Keywords ignore the case of A to Z only; every other byte must match exactly.
static char FoldAsciiCase(char ch) {
  return (ch >= 'a' && ch <= 'z') ? ch - 'a' + 'A' : ch;
}

static int KeywordEquals(const char* pszKeyword, const char* pszEntry) {
  while (*pszKeyword && FoldAsciiCase(*pszKeyword) == FoldAsciiCase(*pszEntry)) {
    pszKeyword++;
    pszEntry++;
  }
  return *pszKeyword == '\0' && *pszEntry == '\0';
}

int ParseConfigLine(MonitorState* pState, char* pszLine) {
  char* pszEnd = pszLine + std::strlen(pszLine);

  // Only the space ends the keyword; a tab belongs to it.
  char* pszValue = pszLine;
  while (*pszValue && *pszValue != ' ') pszValue++;
  if (pszValue < pszEnd) *pszValue++ = '\0';
  while (pszValue < pszEnd && *pszValue == ' ') pszValue++;

  for (const ConfigKeyword& keyword : ConfigKeywords) {
    if (KeywordEquals(pszLine, keyword.pszKeyword)) return keyword.pfnHandler(pState, pszValue);
  }

  char szMessage[80];
  std::snprintf(szMessage, sizeof(szMessage), "\"%s\" is an invalid configuration keyword",
                pszLine);
  ShowConfigError(szMessage);
  return 0;
}
