#include "mail/untested_files.h"

#include <atomic>
#include <string>
#include <unordered_set>

#include "core/state.h"
#include "ui/activity_log.h"

// Only the scanner's thread uses these sets. Sets, not lists: a backlog of thousands
// of untestable files is looked up once per file and pass.
static std::unordered_set<std::string> UntestedLastPass;
static std::unordered_set<std::string> UntestedThisPass;

void NoteUntestedFile(const char* pszPath, APIRET rc) {
  if (UntestedThisPass.count(pszPath)) return;
  // The scanner starts before the window: until the list exists, a report would be
  // lost, so the file counts as reported only once the line was posted.
  HWND hwndList = std::atomic_ref<HWND>(hwndLogList).load();
  if (!UntestedLastPass.count(pszPath) &&
      (hwndList == NULLHANDLE ||
       !LogPrintf(hwndList, CLR_RED, "Unable to test %s, RC=%d; run TAVRO as the mailer's user",
                  pszPath, static_cast<int>(rc))))
    return;
  UntestedThisPass.insert(pszPath);
}

void EndUntestedPass() {
  UntestedLastPass.swap(UntestedThisPass);
  UntestedThisPass.clear();
}
