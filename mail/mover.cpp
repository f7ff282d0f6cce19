// Takes the whole pending list per wake-up, moves it into the holding directory and
// runs the mail processor once for every batch that moved mail.
#include "mail/mover.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/service_status.h"
#include "mail/hold_run.h"
#include "mail/unmovable_files.h"
#include "ui/activity_log.h"

// A file of the same name still waiting in the holding directory is kept
// (ERROR_FILE_EXISTS) unless it has the same bytes: the processor has not taken it
// yet, and replacing it would lose mail.
static const ULONG ulCopyOptions = DCPY_EXISTING | DCPY_KEEPDIFFERENT;

// Inbound directories where a file could not be put back under its name because a
// new one had taken it: tried again after every batch. Only the mover's thread.
static std::unordered_set<std::string>& ClaimsLeft() {
  static auto* pDirs = new std::unordered_set<std::string>;
  return *pDirs;
}

// Whether the log said anything since the last "Waiting for mail": a wake-up that
// did nothing says nothing, not even that.
static int fSaidSomething = 1;

// Ends the claims in pszDir that no live mover holds: a finished move is made final,
// any other claim put back under its name.
static void RecoverClaims(MonitorState* pState, const char* pszDir) {
  LEFTOVERS left = {};
  if (DosRecoverClaims(pszDir, pState->pszHold, 0, nullptr, nullptr, &left) != NO_ERROR) return;
  if (left.cFinished > 0) {
    LogKindPrintf(hwndLogList, LK_MOVES_FINISHED, {.pszInbound = pszDir},
                  "Finished %lu moves that a stop had cut short in %s",
                  static_cast<unsigned long>(left.cFinished), pszDir);
    fSaidSomething = 1;
  }
  if (left.cPutBack > 0) {
    LogKindPrintf(hwndLogList, LK_PUT_BACK, {.pszInbound = pszDir},
                  "Put back %lu files that a move had taken out of %s",
                  static_cast<unsigned long>(left.cPutBack), pszDir);
    fSaidSomething = 1;
  }
  if (left.cWaiting > 0) {
    ClaimsLeft().insert(pszDir);
  } else {
    ClaimsLeft().erase(pszDir);
  }
}

// What a killed or stopped TAVRO left, in this process or another: claims in the
// inbound directories and copies cut short in the holding directory. The claims come
// first: a committed move's hidden copy in hold is published by its claim's recovery.
static void RecoverLeftovers(MonitorState* pState) {
  for (InboundArea* pArea = pState->pInboundAreas; pArea != nullptr; pArea = pArea->pNext)
    RecoverClaims(pState, pArea->pszPath);
  ULONG cRemoved = 0;
  if (pState->pszHold != nullptr &&
      DosRemoveStaleCopies(pState->pszHold, 0, nullptr, nullptr, &cRemoved) == NO_ERROR &&
      cRemoved > 0) {
    LogKindPrintf(hwndLogList, LK_STALE_COPIES_REMOVED, {.pszHold = pState->pszHold},
                  "Removed %lu stale temporary copies from %s",
                  static_cast<unsigned long>(cRemoved), pState->pszHold);
    fSaidSomething = 1;
  }
}

static std::string DirectoryOf(const char* pszPath) {
  const char* pszSlash = std::strrchr(pszPath, '/');
  return pszSlash == nullptr ? std::string(".") : std::string(pszPath, pszSlash - pszPath);
}

// Whether the batch has been announced. A batch of files already reported as
// unmovable, offered again on every pass, logs nothing until one of them moves.
static int fBatchAnnounced = 0;

static void AnnounceBatch() {
  if (fBatchAnnounced) return;
  LogKindPrintf(hwndLogList, LK_NEW_MAIL, {}, "New mail to process");
  fBatchAnnounced = 1;
  fSaidSomething = 1;
}

// What failed on a disk, in words.
static const char* DiskFailure(APIRET rc) {
  return rc == ERROR_WRITE_PROTECT ? "read-only"
         : rc == ERROR_DISK_FULL   ? "disk full"
                                   : "I/O error";
}

// A copy failure that no retry will mend until someone (or the processor) acts:
// said once per file.
static int IsLastingFailure(APIRET rc) {
  return rc == ERROR_ACCESS_DENIED || rc == ERROR_WRITE_PROTECT || rc == ERROR_DISK_FULL ||
         rc == ERROR_CANNOT_COPY || rc == ERROR_FILE_EXISTS;
}

// Moves of the batch that stand in hold and wait for the flush that makes them final:
// only then is each said, so that every "Moved" means on disk. Only the mover's thread.
struct MovedFile {
  HCLAIM hc;
  std::string strPath;
};
static std::vector<MovedFile>& MovesToFinish() {
  static auto* paMoves = new std::vector<MovedFile>;
  return *paMoves;
}

// How many moves one flush of their directories makes final: a backlog costs a flush
// of hold and of each inbound per group, not per file, while the group's claims (a
// few descriptors each) stay far inside the process's limit of open files.
static const size_t cMovesPerFlush = 64;

// Makes the waiting moves final and says each; returns how many call for a processor run.
static int FinishMoves(MonitorState* pState) {
  std::vector<MovedFile>& aMoves = MovesToFinish();
  std::vector<HCLAIM> ahc;
  for (const MovedFile& move : aMoves) ahc.push_back(move.hc);
  std::vector<APIRET> arc(aMoves.size(), NO_ERROR);
  DosReleaseClaims(static_cast<ULONG>(ahc.size()), ahc.data(), CLAIM_REMOVE, arc.data());
  int cForProcessor = 0;
  for (size_t i = 0; i < aMoves.size(); i++) {
    const char* pszPath = aMoves[i].strPath.c_str();
    const char* pszName = std::strrchr(pszPath, '/');
    std::string strHeld =
        std::string(pState->pszHold) + "/" + (pszName != nullptr ? pszName + 1 : pszPath);
    const LOGFIELDS fields = {
        .pszFile = pszPath, .pszHold = strHeld.c_str(), .lRc = static_cast<LONG>(arc[i])};
    if (arc[i] != NO_ERROR) {
      // It stands in hold, but a crash could still undo its move: not handed on now.
      LogKindPrintf(hwndLogList, LK_MOVE_NOT_FLUSHED, fields,
                    "Moved %s, but a disk failed before the move was on it (%s)", pszPath,
                    DiskFailure(arc[i]));
      continue;
    }
    LogKindPrintf(hwndLogList, LK_MOVED, fields, "Moved %s", pszPath);
    ServiceFileMoved();
    cForProcessor++;
  }
  aMoves.clear();
  return cForProcessor;
}

// Moves one file: the inbound file is claimed (renamed to a hidden name, so a writer
// or another mover cannot change or take it meanwhile), moved into the holding
// directory (renamed, or copied durably across file systems), and the move made
// final with the others of its group; on any failure it is put back under its name.
// Returns how many files (of it, or of the group it completed) call for a processor
// run.
static int MoveFile(MonitorState* pState, const char* pszPath) {
  HCLAIM hc = 0;
  APIRET rc = pState->pszHold == nullptr ? DosCopy(pszPath, pState->pszHold, ulCopyOptions)
                                         : DosClaimFile(pszPath, &hc);
  if (rc == ERROR_FILE_NOT_FOUND) {
    ForgetUnmovableFile(pszPath);
    return 0;
  }
  if (rc != NO_ERROR && rc != ERROR_SHARING_VIOLATION && rc != ERROR_INTERRUPT &&
      rc != ERROR_INVALID_PARAMETER) {
    NoteUnmovableFile(pszPath, rc);
    return 0;
  }
  if (rc == NO_ERROR) {
    rc = DosMoveClaimed(hc, pState->pszHold, ulCopyOptions);
    if (rc == NO_ERROR) {
      ForgetUnmovableFile(pszPath);
      AnnounceBatch();
      MovesToFinish().push_back({hc, pszPath});
      return MovesToFinish().size() < cMovesPerFlush ? 0 : FinishMoves(pState);
    }
    if (DosReleaseClaim(hc, CLAIM_RESTORE) != NO_ERROR) ClaimsLeft().insert(DirectoryOf(pszPath));
  }
  if (rc == ERROR_WRITE_FAULT) {
    // Not committed: nothing of it in hold under its name; recovery decides once the
    // disk is back.
    AnnounceBatch();
    std::string strDir = DirectoryOf(pszPath);
    LogKindPrintf(hwndLogList, LK_MOVE_NOT_COMMITTED,
                  {.pszFile = pszPath, .pszInbound = strDir.c_str(), .lRc = static_cast<LONG>(rc)},
                  "Unable to move %s: the disk holding %s failed (%s)", pszPath, strDir.c_str(),
                  DiskFailure(rc));
    return 0;
  }
  if (IsLastingFailure(rc)) {
    // Only the processor takes a waiting file of the same name away: it runs once for
    // it, when it is said, not on every pass; the new file moves once the old is gone.
    return NoteFailedCopy(pszPath, rc, pState->pszHold) && rc == ERROR_FILE_EXISTS;
  }
  AnnounceBatch();
  LogKindPrintf(hwndLogList, LK_COPY_FAILED,
                {.pszFile = pszPath, .pszHold = pState->pszHold, .lRc = static_cast<LONG>(rc)},
                "Copy of %s failed, RC=%d", pszPath, static_cast<int>(rc));
  return 0;
}

int MoveBatch(MonitorState* pState, PendingFile* pBatch) {
  int cForProcessor = 0;
  fBatchAnnounced = 0;
  for (PendingFile* pFile = pBatch; pFile != nullptr; pFile = pFile->pNext)
    if (!IsReportedUnmovable(pFile->pszPath)) AnnounceBatch();
  while (pBatch != nullptr) {
    PendingFile* pFile = pBatch;
    pBatch = pFile->pNext;
    cForProcessor += MoveFile(pState, pFile->pszPath);
    std::free(pFile->pszPath);
    std::free(pFile);
  }
  cForProcessor += FinishMoves(pState);
  std::vector<std::string> aDirs(ClaimsLeft().begin(), ClaimsLeft().end());
  for (const std::string& strDir : aDirs) RecoverClaims(pState, strDir.c_str());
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
    LogKindPrintf(hwndLogList, LK_LOCK_FAILED, {.lRc = static_cast<LONG>(rc)},
                  "Unable to obtain mail file lock, RC=%d", static_cast<int>(rc));
    return nullptr;
  }
  PendingFile* pBatch = pState->pPendingFiles;
  pState->pPendingFiles = nullptr;
  DosReleaseMutexSem(pState->hmtxPending);
  return pBatch;
}

// How often an idle mover looks for claims and copies whose process died.
static const ULONG ulLeftoverCheckMs = 30000;

// The idle mover looks again only while there is something to look at: mail left in
// hold (whose count the status shows, updated here: mail taken from hold meanwhile, by
// hand or by another TAVRO's run, ends it), or a hidden file of the layer's in an
// inbound or hold (or no way to tell). Otherwise it sleeps until mail is offered or
// such a file arrives (a claim of another TAVRO that may yet be killed), which wakes
// it through hevNewMail with nothing pending.
static ULONG LeftoverCheckWait(MonitorState* pState) {
  ULONG cInHold = CountMailInHold(pState);
  ServiceMailInHold(cInHold);
  if (cInHold > 0) return ulLeftoverCheckMs;
  BOOL32 fShown = FALSE;
  if (pState->pszHold != nullptr &&
      (DosQueryLeftoversShown(pState->pszHold, pState->hevNewMail, &fShown) != NO_ERROR || fShown))
    return ulLeftoverCheckMs;
  for (InboundArea* pArea = pState->pInboundAreas; pArea != nullptr; pArea = pArea->pNext) {
    if (DosQueryLeftoversShown(pArea->pszPath, pState->hevNewMail, &fShown) != NO_ERROR || fShown)
      return ulLeftoverCheckMs;
  }
  return SEM_INDEFINITE_WAIT;
}

void MoverThread(void* pArg) {
  MonitorState* pState = static_cast<MonitorState*>(pArg);

  // A move or copy cut short by a kill or a power cut, before anything is offered.
  RecoverLeftovers(pState);
  LogKindPrintf(hwndLogList, LK_READY, {}, "Ready");
  ServiceReady();
  // Mail that an earlier run moved but whose processor run never ended (a kill, a
  // power cut) would otherwise wait in hold until unrelated mail arrived.
  if (CountMailInHold(pState) > 0) {
    LogKindPrintf(hwndLogList, LK_MAIL_WAITING, {.pszHold = pState->pszHold}, "Mail waiting in %s",
                  pState->pszHold);
    RunProcessorOverHold(pState);
  }
  for (;;) {
    if (fSaidSomething) {
      LogKindPrintf(hwndLogList, LK_WAITING, {}, "Waiting for mail");
      ServiceWaitingForMail();
      fSaidSomething = 0;
    }
    APIRET rc = DosWaitEventSem(pState->hevNewMail, LeftoverCheckWait(pState));
    if (rc == ERROR_TIMEOUT) {
      RecoverLeftovers(pState);
      continue;
    }
    // Reset before taking the list, so an offer made during this batch wakes the next wait.
    ULONG ulPostCount = 0;
    DosResetEventSem(pState->hevNewMail, &ulPostCount);
    if (rc != NO_ERROR && rc != ERROR_INTERRUPT) {
      LogKindPrintf(hwndLogList, LK_WAIT_FAILED, {.lRc = static_cast<LONG>(rc)},
                    "Wait error, RC=%d", static_cast<int>(rc));
      fSaidSomething = 1;
      continue;
    }

    PendingFile* pBatch = TakePendingFiles(pState);
    if (pBatch == nullptr) continue;

    if (MoveBatch(pState, pBatch) > 0) {
      RunProcessorOverHold(pState);
      fSaidSomething = 1;
    }
  }
}
