// Searches the inbound directories whenever one changes, and once a second while a
// mail file waits in one, and offers every mail file that no other process holds
// open: a file the mailer still receives is never touched.
#include "mail/scanner.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/service_status.h"
#include "mail/mail_filter.h"
#include "mail/scanner_reports.h"
#include "ui/activity_log.h"

// Succeeds only while nobody else has the file open, in any mode. A file that is in
// use simply waits for a later pass, one that is gone (the mover may have taken it
// since the directory was read) is no news; one that cannot be tested is reported.
static int IsCompletelyReceived(const char* pszPath) {
  HFILE hf = 0;
  ULONG ulAction = 0;
  APIRET rc = DosOpen(
      pszPath, &hf, &ulAction, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
      OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_FAIL_ON_ERROR, nullptr);
  if (rc != NO_ERROR) {
    if (rc != ERROR_SHARING_VIOLATION && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_OPEN_FAILED)
      NoteUntestedFile(pszPath, rc);
    return 0;
  }
  DosClose(hf);
  return 1;
}

// Returns 1 when a mail name lies in the directory, offered or not.
static int ScanInbound(MonitorState* pState, const char* pszDir) {
  char szPattern[512];
  char szPath[512];
  FILEFINDBUF3 ffb;
  HDIR hdir = HDIR_SYSTEM;
  ULONG cFound = 1;

  std::snprintf(szPattern, sizeof szPattern, "%s/*.*", pszDir);
  // Only the name is used: FIL_NAMEONLY spares a look at every entry of the directory,
  // and the filter lets a pass over an unchanged directory skip its other names.
  APIRET rc = DosFindFirstFiltered(szPattern, &hdir, FILE_NORMAL, &ffb, sizeof ffb, &cFound,
                                   FIL_NAMEONLY, IsMailFile);
  NoteInboundSearch(pszDir, rc);
  int fMail = rc == NO_ERROR;
  while (rc == NO_ERROR) {
    int cch = std::snprintf(szPath, sizeof szPath, "%s/%s", pszDir, ffb.achName);
    if (cch < static_cast<int>(sizeof szPath) && IsCompletelyReceived(szPath)) {
      QueueMailFile(pState, szPath);
    }
    rc = DosFindNext(hdir, &ffb, sizeof ffb, &cFound);
  }
  DosFindClose(hdir);
  return fMail;
}

void ScannerThread(void* pArg) {
  MonitorState* pState = static_cast<MonitorState*>(pArg);
  PTIB ptib = nullptr;
  PPIB ppib = nullptr;

  if (DosGetInfoBlocks(&ptib, &ppib) == NO_ERROR) {
    DosSetPriority(PRTYS_THREAD, PRTYC_IDLETIME, PRTYD_MINIMUM, ptib->tib_ptib2->tib2_ultid);
  }
  for (;;) {
    // One look at what changed serves the whole pass; a file that arrives during it
    // is found by the next.
    DosBeginSearchPass();
    int fMailWaits = 0;
    for (InboundArea* pArea = pState->pInboundAreas; pArea != nullptr; pArea = pArea->pNext) {
      fMailWaits |= ScanInbound(pState, pArea->pszPath);
    }
    DosEndSearchPass();
    EndUntestedPass();
    ServiceScannerProgress();
    // Mail that waits (held open by its writer, or pending behind the processor) is
    // looked at again within a second. Without any, the scanner sleeps until an
    // inbound changes, but for a service manager's watchdog.
    DosWaitSearchChange(fMailWaits ? 1000 : ServiceProgressInterval());
  }
}

int QueueMailFile(MonitorState* pState, const char* pszPath) {
  APIRET rc;
  // An interrupted request grants nothing; ask again.
  do {
    rc = DosRequestMutexSem(pState->hmtxPending, SEM_INDEFINITE_WAIT);
  } while (rc == ERROR_INTERRUPT);
  if (rc != NO_ERROR) {
    LogKindPrintf(hwndLogList, LK_SCANNER_LOCK_FAILED, {.lRc = static_cast<LONG>(rc)},
                  "Scanner - Unable to obtain mail file lock, RC=%d\n", static_cast<int>(rc));
    return 0;
  }

  int fAdded = 0;
  PendingFile* pFile = pState->pPendingFiles;
  while (pFile != nullptr && !EqualNoCase(pFile->pszPath, pszPath, SIZE_MAX)) pFile = pFile->pNext;
  if (pFile == nullptr) {
    // Without room for the node or its path the file simply waits for a later pass.
    std::size_t cb = std::strlen(pszPath) + 1;
    PendingFile* pNew = static_cast<PendingFile*>(std::malloc(sizeof(PendingFile)));
    char* pszCopy = static_cast<char*>(std::malloc(cb));
    if (pNew != nullptr && pszCopy != nullptr) {
      std::memcpy(pszCopy, pszPath, cb);
      pNew->pszPath = pszCopy;
      pNew->pNext = pState->pPendingFiles;
      pState->pPendingFiles = pNew;
      fAdded = 1;
    } else {
      std::free(pszCopy);
      std::free(pNew);
    }
  }
  DosReleaseMutexSem(pState->hmtxPending);

  DosPostEventSem(pState->hevNewMail);
  // The pause paces a slow processor; NoPause lets a backlog go as one batch.
  if (!pState->fNoPause) DosSleep(1000);
  ServiceScannerProgress();  // a pass over a backlog pauses here for every file
  return fAdded;
}
