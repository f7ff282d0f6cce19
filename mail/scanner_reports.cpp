#include "mail/scanner_reports.h"

#include <atomic>
#include <string>
#include <unordered_set>

#include "core/state.h"
#include "ui/activity_log.h"

// Only the scanner's thread uses these sets. Sets, not lists: a backlog of thousands
// of untestable files is looked up once per file and pass.
struct ScannerReports {
  std::unordered_set<std::string> LastPass;
  std::unordered_set<std::string> ThisPass;
  std::unordered_set<std::string> Unsearchable;
};

// The scanner runs until the process ends, so the sets are never destroyed: a static
// destructor at exit would pull them from under a pass still in progress.
static ScannerReports& Reports() {
  static ScannerReports* pReports = new ScannerReports;
  return *pReports;
}

// The scanner starts before the window: until the list exists, a report would be
// lost, so a line counts as reported only once it was posted.
static HWND LogList() {
  return std::atomic_ref<HWND>(hwndLogList).load();
}

void NoteUntestedFile(const char* pszPath, APIRET rc) {
  ScannerReports& reports = Reports();
  if (reports.ThisPass.count(pszPath)) return;
  HWND hwndList = LogList();
  if (!reports.LastPass.count(pszPath)) {
    // A link is never followed into another file, whoever runs TAVRO.
    BOOL fPosted = hwndList != NULLHANDLE &&
                   (rc == ERROR_IS_SYMBOLIC_LINK
                        ? LogKindPrintf(hwndList, LK_SYMBOLIC_LINK, {.pszFile = pszPath},
                                        "Unable to move %s: a symbolic link, not a file", pszPath)
                        : LogKindPrintf(hwndList, LK_UNTESTABLE,
                                        {.pszFile = pszPath, .lRc = static_cast<LONG>(rc)},
                                        "Unable to test %s, RC=%d; run TAVRO as the mailer's user",
                                        pszPath, static_cast<int>(rc)));
    if (!fPosted) return;
  }
  reports.ThisPass.insert(pszPath);
}

void EndUntestedPass() {
  ScannerReports& reports = Reports();
  reports.LastPass.swap(reports.ThisPass);
  reports.ThisPass.clear();
}

void NoteInboundSearch(const char* pszDir, APIRET rc) {
  ScannerReports& reports = Reports();
  int fSearchable = rc == NO_ERROR || rc == ERROR_NO_MORE_FILES;
  if (fSearchable == !reports.Unsearchable.count(pszDir)) return;
  HWND hwndList = LogList();
  if (hwndList == NULLHANDLE) return;
  if (fSearchable) {
    if (LogKindPrintf(hwndList, LK_SEARCHABLE_AGAIN, {.pszInbound = pszDir},
                      "Inbound directory %s can be searched again", pszDir))
      reports.Unsearchable.erase(pszDir);
  } else if (LogKindPrintf(
                 hwndList, LK_SEARCH_FAILED, {.pszInbound = pszDir, .lRc = static_cast<LONG>(rc)},
                 "Unable to search inbound directory %s, RC=%d", pszDir, static_cast<int>(rc))) {
    reports.Unsearchable.insert(pszDir);
  }
}
