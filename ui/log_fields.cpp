// A line's fields for the journal, in the form of an environment block: "NAME=value"
// strings, each ending with a zero byte, and one more zero byte after the last.
#include <cstdio>
#include <cstring>
#include <new>

#include "ui/activity_log.h"

struct LOGFIELD {
  PCSZ pszName;
  PCSZ pszValue;  // null: left out
};

char* NewLogFields(ULONG ulKind, const LOGFIELDS* pFields) {
  const LOGKIND* pKind = &LogKinds[ulKind];
  char szRc[16];
  std::snprintf(szRc, sizeof szRc, "%ld", static_cast<long>(pFields->lRc));
  const LOGFIELD aFields[] = {
      {"MESSAGE_ID", pKind->pszMessageId},        {"TAVRO_FILE", pFields->pszFile},
      {"TAVRO_HOLD", pFields->pszHold},           {"TAVRO_INBOUND", pFields->pszInbound},
      {"TAVRO_PROCESSOR", pFields->pszProcessor}, {"TAVRO_RC", pKind->fRc ? szRc : nullptr},
  };
  size_t cb = 1;
  for (const LOGFIELD& field : aFields)
    if (field.pszValue) cb += std::strlen(field.pszName) + 1 + std::strlen(field.pszValue) + 1;
  char* pchBlock = new (std::nothrow) char[cb];
  if (!pchBlock) return nullptr;
  char* pch = pchBlock;
  for (const LOGFIELD& field : aFields)
    if (field.pszValue) pch += std::sprintf(pch, "%s=%s", field.pszName, field.pszValue) + 1;
  *pch = '\0';
  return pchBlock;
}
