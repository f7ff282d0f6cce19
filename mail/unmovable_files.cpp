#include "mail/unmovable_files.h"

#include <string>
#include <unordered_set>

#include "core/state.h"
#include "ui/activity_log.h"

// Only the mover's thread uses the set; it lives as long as the process.
static std::unordered_set<std::string>& Reported() {
  static auto* pReported = new std::unordered_set<std::string>;
  return *pReported;
}

// Why, for the answers a claim gives; the return code says the rest.
static const char* ReasonOf(APIRET rc) {
  switch (rc) {
    case ERROR_ACCESS_DENIED:
      return ": TAVRO may not remove it from its inbound directory";
    case ERROR_FILENAME_EXCED_RANGE:
      return ": its name is too long";
    default:
      return "";
  }
}

void NoteUnmovableFile(const char* pszPath, APIRET rc) {
  if (Reported().count(pszPath)) return;
  if (LogPrintf(hwndLogList, CLR_RED, "Unable to move %s, RC=%d%s", pszPath, static_cast<int>(rc),
                ReasonOf(rc)))
    Reported().insert(pszPath);
}

void ForgetUnmovableFile(const char* pszPath) {
  Reported().erase(pszPath);
}

int IsReportedUnmovable(const char* pszPath) {
  return Reported().count(pszPath) != 0;
}
