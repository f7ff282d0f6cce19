// Starts the mail processor through the command processor and waits until the
// session watcher reports its end; the "Session Active" label shows the wait.
#include "mail/launcher.h"

#include <cstdio>
#include <cstring>

#include "core/service_status.h"
#include "ui/activity_log.h"

// The value was checked as one literal path, so the shell gets it as one word: inside
// single quotes nothing is special, and a quote of the path itself is closed, given
// escaped and opened again.
static void QuoteForShell(const char* pszPath, char* pszOut, size_t cbOut) {
  size_t cch = 0;
  auto Put = [&](const char* psz) {
    for (; *psz && cch + 1 < cbOut; psz++) pszOut[cch++] = *psz;
  };
  Put("'");
  for (const char* pch = pszPath; *pch; pch++) {
    const char szChar[] = {*pch, 0};
    Put(*pch == '\'' ? "'\\''" : szChar);
  }
  Put("'");
  pszOut[cch] = 0;
}

// The command processor this program was written for looked for a name without a
// directory in the current directory first, and the configuration check finds it
// there; /bin/sh -c looks only in PATH. Such a name of a file here runs as ./name.
static void ProcessorPath(PCSZ pszMailProc, char* pszPath, size_t cbPath) {
  ULONG flAttributes = 0;
  const bool fHere = std::strchr(pszMailProc, '/') == nullptr &&
                     DosQueryPathAttributes(pszMailProc, &flAttributes) == NO_ERROR &&
                     !(flAttributes & FILE_DIRECTORY);
  std::snprintf(pszPath, cbPath, "%s%s", fHere ? "./" : "", pszMailProc);
}

void FillProcessorStartData(STARTDATA* psd, MonitorState* pState, char* pszInputs,
                            char* pszObjectBuffer) {
  std::memset(psd, 0, sizeof *psd);
  char szPath[2 + 254 + 1];
  ProcessorPath(pState->pszMailProc, szPath, sizeof szPath);
  std::strcpy(pszInputs, "/C ");
  QuoteForShell(szPath, pszInputs + 3, CCHMAXPGMINPUTS - 3);

  psd->Length = sizeof *psd;
  psd->Related = SSF_RELATED_CHILD;
  psd->FgBg = SSF_FGBG_BACK;
  psd->TraceOpt = SSF_TRACEOPT_NONE;
  psd->PgmTitle = const_cast<PSZ>("JOV Mail Processing");
  psd->PgmName = const_cast<PSZ>("CMD.EXE");
  psd->PgmInputs = reinterpret_cast<PBYTE>(pszInputs);
  psd->TermQ = reinterpret_cast<PBYTE>(pState->szQueueName);
  psd->Environment = nullptr;
  psd->InheritOpt = SSF_INHERTOPT_SHELL;
  psd->SessionType = static_cast<USHORT>(pState->ulSessionType);
  psd->IconFile = nullptr;
  psd->PgmHandle = 0;
  // The stored Invisible flag is the SSF_CONTROL_INVISIBLE bit itself.
  psd->PgmControl = static_cast<USHORT>(SSF_CONTROL_MAXIMIZE | pState->fInvisible);
  psd->ObjectBuffer = pszObjectBuffer;
  psd->ObjectBuffLen = CBOBJECTBUFFER;
}

int RunMailProcessor(MonitorState* pState) {
  STARTDATA sd;
  char szInputs[CCHMAXPGMINPUTS];
  char szObjectBuffer[CBOBJECTBUFFER];
  PID pid = 0;
  ULONG ulNesting = 0;

  FillProcessorStartData(&sd, pState, szInputs, szObjectBuffer);
  // A request to end the program waits until the processor's end has been seen.
  DosEnterMustComplete(&ulNesting);
  const LOGFIELDS fields = {.pszProcessor = pState->pszMailProc};
  LogKindPrintf(hwndLogList, LK_PROCESSOR_STARTED, fields, "Starting %s", pState->pszMailProc);
  ServiceProcessorStarted(pState->pszMailProc);
  // The new id lands in idSession before the session can end, so the watcher sees it.
  APIRET rc = DosStartSession(&sd, &pState->idSession, &pid);
  int fEndedWell = 0;
  if (rc != NO_ERROR) {
    LogKindPrintf(hwndLogList, LK_PROCESSOR_UNSTARTABLE, fields, "Unable to start %s",
                  pState->pszMailProc);
  } else {
    WinShowWindow(hwndSessionLabel, TRUE);
    DosWaitEventSem(pState->hevSessionEnded, SEM_INDEFINITE_WAIT);
    ULONG ulPostCount = 0;
    DosResetEventSem(pState->hevSessionEnded, &ulPostCount);
    WinShowWindow(hwndSessionLabel, FALSE);
    // A processor that fails (sh says 127 for a missing one, 126 for one it cannot
    // run) leaves the mail in the holding directory: that is an error, not an end.
    LOGFIELDS ended = fields;
    ended.lRc = static_cast<LONG>(pState->ulSessionResult);
    fEndedWell = pState->ulSessionResult == 0;
    if (fEndedWell) {
      LogKindPrintf(hwndLogList, LK_PROCESSOR_ENDED, ended, "%s ended", pState->pszMailProc);
    } else {
      LogKindPrintf(hwndLogList, LK_PROCESSOR_FAILED, ended, "%s ended, RC=%d", pState->pszMailProc,
                    static_cast<int>(pState->ulSessionResult));
    }
  }
  ServiceProcessorEnded();
  DosExitMustComplete(&ulNesting);
  return fEndedWell;
}

void LogEndingAfterProcessor(PCSZ pszProcessor) {
  LogKindPrintf(hwndLogList, LK_ENDING_AFTER_PROCESSOR, {.pszProcessor = pszProcessor},
                "Ending once %s has ended", pszProcessor);
}
