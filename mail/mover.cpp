// Takes the whole pending list per wake-up, moves it into the holding directory and
// runs the mail processor once for every batch that moved mail.
#include "mail/mover.h"

#include <cstdio>
#include <cstdlib>

#include "core/service_status.h"
#include "mail/launcher.h"
#include "mail/mail_filter.h"
#include "ui/activity_log.h"

// Copy first, delete after: a file is never in neither place. A different file of
// the same name still waiting in the holding directory is kept (ERROR_FILE_EXISTS):
// the processor has not taken it yet, and replacing it would lose mail.
static const ULONG ulCopyOptions = DCPY_EXISTING | DCPY_KEEPDIFFERENT;

int MoveBatch(MonitorState* pState, PendingFile* pBatch) {
  int cForProcessor = 0;
  while (pBatch != nullptr) {
    PendingFile* pFile = pBatch;
    pBatch = pFile->pNext;

    APIRET rc = DosCopy(pFile->pszPath, pState->pszHold, ulCopyOptions);
    if (rc == NO_ERROR) {
      cForProcessor++;
      LogPrintf(hwndLogList, CLR_BLACK, "Moved %s", pFile->pszPath);
      ServiceFileMoved();
      DosDelete(pFile->pszPath);
    } else if (rc != ERROR_FILE_NOT_FOUND) {
      LogPrintf(hwndLogList, CLR_RED, "Copy of %s failed, RC=%d", pFile->pszPath,
                static_cast<int>(rc));
      // Only the processor takes the waiting file away; without a run the new one
      // would wait until unrelated mail arrived.
      if (rc == ERROR_FILE_EXISTS) cForProcessor++;
    }
    std::free(pFile->pszPath);
    std::free(pFile);
  }
  return cForProcessor;
}

// Detaches the whole pending list; null when it is empty or the lock was refused.
static PendingFile* TakePendingFiles(MonitorState* pState) {
  APIRET rc;
  // An interrupted request grants nothing; ask again.
  do {
    rc = DosRequestMutexSem(pState->hmtxPending, SEM_INDEFINITE_WAIT);
  } while (rc == ERROR_INTERRUPT);
  if (rc != NO_ERROR) {
    LogPrintf(hwndLogList, CLR_RED, "Unable to obtain mail file lock, RC=%d", static_cast<int>(rc));
    return nullptr;
  }
  PendingFile* pBatch = pState->pPendingFiles;
  pState->pPendingFiles = nullptr;
  DosReleaseMutexSem(pState->hmtxPending);
  return pBatch;
}

int HoldHasMail(MonitorState* pState) {
  if (pState->pszHold == nullptr) return 0;
  char szPattern[512];
  std::snprintf(szPattern, sizeof szPattern, "%s/*.*", pState->pszHold);
  FILEFINDBUF3 ffb;
  HDIR hdir = HDIR_CREATE;
  ULONG cFound = 1;
  // A handle of its own: the scanner's search on the default handle goes on meanwhile.
  if (DosFindFirst(szPattern, &hdir, FILE_NORMAL, &ffb, sizeof ffb, &cFound, FIL_NAMEONLY) !=
      NO_ERROR)
    return 0;
  int fMail = IsMailFile(ffb.achName);
  while (!fMail && DosFindNext(hdir, &ffb, sizeof ffb, &cFound) == NO_ERROR)
    fMail = IsMailFile(ffb.achName);
  DosFindClose(hdir);
  return fMail;
}

void MoverThread(void* pArg) {
  MonitorState* pState = static_cast<MonitorState*>(pArg);

  // A copy cut short by a kill or a power cut left its hidden temporary behind.
  ULONG cRemoved = 0;
  if (pState->pszHold != nullptr && DosRemoveStaleCopies(pState->pszHold, &cRemoved) == NO_ERROR &&
      cRemoved > 0) {
    LogPrintf(hwndLogList, CLR_BLACK, "Removed %lu stale temporary copies from %s",
              static_cast<unsigned long>(cRemoved), pState->pszHold);
  }
  LogPrintf(hwndLogList, CLR_BLACK, "Ready");
  ServiceReady();
  // Mail that an earlier run moved but whose processor run never ended (a kill, a
  // power cut) would otherwise wait in hold until unrelated mail arrived.
  if (HoldHasMail(pState)) {
    LogPrintf(hwndLogList, CLR_BLUE, "Mail waiting in %s", pState->pszHold);
    RunMailProcessor(pState);
  }
  for (;;) {
    LogPrintf(hwndLogList, CLR_BLACK, "Waiting for mail");
    ServiceWaitingForMail();
    APIRET rc = DosWaitEventSem(pState->hevNewMail, SEM_INDEFINITE_WAIT);
    // Reset before taking the list, so an offer made during this batch wakes the next wait.
    ULONG ulPostCount = 0;
    DosResetEventSem(pState->hevNewMail, &ulPostCount);
    if (rc != NO_ERROR && rc != ERROR_INTERRUPT) {
      LogPrintf(hwndLogList, CLR_RED, "Wait error, RC=%d", static_cast<int>(rc));
      continue;
    }

    PendingFile* pBatch = TakePendingFiles(pState);
    if (pBatch == nullptr) continue;

    LogPrintf(hwndLogList, CLR_BLUE, "New mail to process");
    if (MoveBatch(pState, pBatch) > 0) RunMailProcessor(pState);
  }
}
