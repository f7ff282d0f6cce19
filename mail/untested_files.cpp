#include "mail/untested_files.h"

#include <atomic>
#include <string>
#include <unordered_set>

#include "core/state.h"
#include "ui/activity_log.h"

// Only the scanner's thread uses these sets. Sets, not lists: a backlog of thousands
// of untestable files is looked up once per file and pass.
struct UntestedFiles {
  std::unordered_set<std::string> LastPass;
  std::unordered_set<std::string> ThisPass;
};

// The scanner runs until the process ends, so the sets are never destroyed: a static
// destructor at exit would pull them from under a pass still in progress.
static UntestedFiles& Untested() {
  static UntestedFiles* pUntested = new UntestedFiles;
  return *pUntested;
}

void NoteUntestedFile(const char* pszPath, APIRET rc) {
  UntestedFiles& untested = Untested();
  if (untested.ThisPass.count(pszPath)) return;
  // The scanner starts before the window: until the list exists, a report would be
  // lost, so the file counts as reported only once the line was posted.
  HWND hwndList = std::atomic_ref<HWND>(hwndLogList).load();
  if (!untested.LastPass.count(pszPath) &&
      (hwndList == NULLHANDLE ||
       !LogPrintf(hwndList, CLR_RED, "Unable to test %s, RC=%d; run TAVRO as the mailer's user",
                  pszPath, static_cast<int>(rc))))
    return;
  untested.ThisPass.insert(pszPath);
}

void EndUntestedPass() {
  UntestedFiles& untested = Untested();
  untested.LastPass.swap(untested.ThisPass);
  untested.ThisPass.clear();
}
