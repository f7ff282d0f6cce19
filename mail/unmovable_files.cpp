/*
 * Remembers for each path the last failure that was logged, so a file tried again and again gives
 * one line until its failure changes or the path is forgotten. Claim failures are stored as the
 * bare return code, copy failures with a marker bit added. Both are stored only after the line was
 * logged, and forgetting a path makes the same failure news again.
 */
#include "mail/unmovable_files.h"

#include <string>
#include <unordered_map>

#include "core/state.h"
#include "ui/activity_log.h"

// What was said of each file: the claim's or the copy's return code. Only the
// mover's thread uses the map; it lives as long as the process.
static std::unordered_map<std::string, unsigned long>& Reported() {
  static auto* pReported = new std::unordered_map<std::string, unsigned long>;
  return *pReported;
}

// Keeps the two kinds of failure apart in one map: code 5 is stored as 5 for a claim but as
// 0x10005 for a copy, so one does not silence the other.
static const unsigned long ulCopyFailure = 0x10000;

// Whether this very failure of pszPath was said already.
static int AlreadySaid(const char* pszPath, unsigned long ulWhat) {
  // Looked up with find, because operator[] would insert an entry and IsReportedUnmovable would
  // then answer 1 for a file never reported.
  auto it = Reported().find(pszPath);
  return it != Reported().end() && it->second == ulWhat;
}

// Why, for the answers a claim gives; the return code says the rest.
static const char* ClaimReason(APIRET rc) {
  switch (rc) {
    case ERROR_ACCESS_DENIED:
      return ": TAVRO may not remove it from its inbound directory";
    case ERROR_WRITE_PROTECT:
      return ": its inbound directory is on a read-only file system";
    case ERROR_FILENAME_EXCED_RANGE:
      return ": its name is too long";
    default:
      return "";
  }
}

void NoteUnmovableFile(const char* pszPath, APIRET rc) {
  if (AlreadySaid(pszPath, rc)) return;
  // A different code replaces the stored one, so a file that goes from one cause to another is
  // logged at each change.
  if (LogKindPrintf(hwndLogList, LK_UNMOVABLE, {.pszFile = pszPath, .lRc = static_cast<LONG>(rc)},
                    "Unable to move %s, RC=%d%s", pszPath, static_cast<int>(rc), ClaimReason(rc)))
    Reported()[pszPath] = rc;
}

int NoteFailedCopy(const char* pszPath, APIRET rc, const char* pszHold) {
  if (AlreadySaid(pszPath, ulCopyFailure | rc)) return 0;
  const LOGFIELDS fields = {.pszFile = pszPath, .pszHold = pszHold, .lRc = static_cast<LONG>(rc)};
  int fLogged;
  switch (rc) {
    case ERROR_WRITE_PROTECT:
      fLogged = LogKindPrintf(hwndLogList, LK_HOLD_READ_ONLY, fields,
                              "Copy of %s failed, RC=%d: the holding directory is on a read-only "
                              "file system",
                              pszPath, static_cast<int>(rc));
      break;
    case ERROR_DISK_FULL:
      fLogged = LogKindPrintf(hwndLogList, LK_HOLD_FULL, fields,
                              "Copy of %s failed, RC=%d: the disk holding %s is full", pszPath,
                              static_cast<int>(rc), pszHold);
      break;
    case ERROR_CANNOT_COPY:
      fLogged =
          LogKindPrintf(hwndLogList, LK_HOLD_IS_INBOUND, fields,
                        "Copy of %s failed, RC=%d: the holding directory is this inbound directory",
                        pszPath, static_cast<int>(rc));
      break;
    case ERROR_FILE_EXISTS:
      fLogged = LogKindPrintf(hwndLogList, LK_HOLD_NAME_TAKEN, fields,
                              "Copy of %s failed, RC=%d: a different file of that name still "
                              "waits in %s",
                              pszPath, static_cast<int>(rc), pszHold);
      break;
    default:
      fLogged =
          LogKindPrintf(hwndLogList, LK_HOLD_DENIED, fields,
                        "Copy of %s failed, RC=%d: TAVRO may not write to the holding directory",
                        pszPath, static_cast<int>(rc));
      break;
  }
  // A line that could not be logged leaves the map as it was: the next attempt tries again, and
  // the caller gets 0.
  if (fLogged) Reported()[pszPath] = ulCopyFailure | rc;
  return fLogged;
}

void ForgetUnmovableFile(const char* pszPath) {
  Reported().erase(pszPath);
}

int IsReportedUnmovable(const char* pszPath) {
  return Reported().count(pszPath) != 0;
}
