#include "mail/hold_run.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/service_status.h"
#include "mail/launcher.h"
#include "mail/mail_filter.h"
#include "ui/activity_log.h"

// The paths of the mail files in the holding directory.
static std::vector<std::string> MailInHold(MonitorState* pState) {
  std::vector<std::string> aPaths;
  if (pState->pszHold == nullptr) return aPaths;
  char szPattern[512];
  std::snprintf(szPattern, sizeof szPattern, "%s/*.*", pState->pszHold);
  FILEFINDBUF3 ffb;
  HDIR hdir = HDIR_CREATE;
  ULONG cFound = 1;
  // A handle of its own: the scanner's search on the default handle goes on meanwhile.
  if (DosFindFirst(szPattern, &hdir, FILE_NORMAL, &ffb, sizeof ffb, &cFound, FIL_NAMEONLY) !=
      NO_ERROR)
    return aPaths;
  do {
    if (IsMailFile(ffb.achName)) aPaths.push_back(std::string(pState->pszHold) + "/" + ffb.achName);
  } while (DosFindNext(hdir, &ffb, sizeof ffb, &cFound) == NO_ERROR);
  DosFindClose(hdir);
  return aPaths;
}

ULONG CountMailInHold(MonitorState* pState) {
  return static_cast<ULONG>(MailInHold(pState).size());
}

// Two runs over one holding directory, of this TAVRO and another one, would hand the
// same files on twice: a run waits until the other one has ended, and says so once.
// The wait is outside the processor's must-complete section, so that a request to end
// meanwhile ends TAVRO at once; the mail waits in hold for the next run. Without a
// lock (a file system that has none) the run goes ahead as it always did.
static APIRET LockHold(MonitorState* pState, PHDIRLOCK phdl) {
  if (pState->pszHold == nullptr) return ERROR_INVALID_PARAMETER;
  APIRET rc = DosRequestDirectoryLock(pState->pszHold, SEM_IMMEDIATE_RETURN, phdl);
  if (rc != ERROR_TIMEOUT) return rc;
  LogKindPrintf(hwndLogList, LK_WAITING_FOR_OTHER_RUN,
                {.pszHold = pState->pszHold, .pszProcessor = pState->pszMailProc},
                "Waiting for %s of another TAVRO", pState->pszMailProc);
  ServiceWaitingForOtherRun(pState->pszMailProc);
  return DosRequestDirectoryLock(pState->pszHold, SEM_INDEFINITE_WAIT, phdl);
}

// Mail left in hold is never silent: each file the run was started for and left is
// said in red, once per file and run (a tosser that cannot open its message base may
// still exit 0); files another TAVRO moved in meanwhile wait for its own run. A
// processor that ended with an RC, or could not be started, said so in red already,
// for all it left: no alarm per file on top.
static void ReportLeftInHold(MonitorState* pState, int fEndedWell,
                             std::vector<std::string> aGiven) {
  std::vector<std::string> aLeft = MailInHold(pState);
  ServiceMailInHold(static_cast<ULONG>(aLeft.size()));
  if (!fEndedWell) return;
  // Sorted, so that a large backlog left in hold is matched in n log n.
  std::sort(aGiven.begin(), aGiven.end());
  for (const std::string& strPath : aLeft) {
    if (std::binary_search(aGiven.begin(), aGiven.end(), strPath))
      LogKindPrintf(hwndLogList, LK_LEFT_IN_HOLD,
                    {.pszHold = strPath.c_str(), .pszProcessor = pState->pszMailProc},
                    "%s still in hold after %s ended", strPath.c_str(), pState->pszMailProc);
  }
}

void RunProcessorOverHold(MonitorState* pState) {
  HDIRLOCK hdlHold = 0;
  APIRET rcLock = LockHold(pState, &hdlHold);
  std::vector<std::string> aGiven = MailInHold(pState);
  int fEndedWell = RunMailProcessor(pState);
  // Named while the lock is held: no other run has taken anything from hold since.
  ReportLeftInHold(pState, fEndedWell, std::move(aGiven));
  if (rcLock == NO_ERROR) DosReleaseDirectoryLock(hdlHold);
}
