#include "core/service_status.h"

#include <cstdio>
#include <mutex>

#include "core/log_timestamp.h"

namespace {

enum class Phase { Starting, Ready, Waiting, Moving, WaitingForOtherRun, Processing };

// Written by the mover, the log's red lines and the signal thread.
struct ServiceStatus {
  std::mutex mtx;
  Phase phase = Phase::Starting;
  bool fEnding = false;
  unsigned long ulMoved = 0;
  char szProcessor[300] = "";
  char szSince[32] = "";
  char szLastError[300] = "";
  unsigned long cInHold = 0;
  char szInHoldSince[32] = "";
  PFNENDINGAFTER pfnEndingAfter = nullptr;
};

ServiceStatus& Status() {
  // Never destroyed: a worker may report while the process ends.
  static ServiceStatus* pStatus = new ServiceStatus;
  return *pStatus;
}

const char* PhaseText(const ServiceStatus& s, char* pszBuf, size_t cbBuf) {
  if (s.phase == Phase::Processing) {
    if (s.fEnding) {
      std::snprintf(pszBuf, cbBuf, "Ending once %s has ended (running since %s)", s.szProcessor,
                    s.szSince);
    } else {
      std::snprintf(pszBuf, cbBuf, "Running %s since %s", s.szProcessor, s.szSince);
    }
    return pszBuf;
  }
  if (s.fEnding) return "Ending";
  if (s.phase == Phase::WaitingForOtherRun) {
    std::snprintf(pszBuf, cbBuf, "Waiting for %s of another TAVRO", s.szProcessor);
    return pszBuf;
  }
  switch (s.phase) {
    case Phase::Starting:
      return "Starting";
    case Phase::Ready:
      return "Ready";
    case Phase::Waiting:
      return "Waiting for mail";
    default:
      return "Moving mail";
  }
}

// Sends the status line after pszFirst (READY=1, STOPPING=1 or nothing). Called with
// the lock held, so that lines reach the manager in the order of the events.
void SendStatus(const ServiceStatus& s, const char* pszFirst) {
  char szPhase[400];
  char szState[1200];
  int cch = std::snprintf(szState, sizeof szState, "%sSTATUS=%s; %lu %s moved since start",
                          pszFirst, PhaseText(s, szPhase, sizeof szPhase), s.ulMoved,
                          s.ulMoved == 1 ? "file" : "files");
  if (s.cInHold > 0 && cch > 0 && static_cast<size_t>(cch) < sizeof szState)
    cch += std::snprintf(szState + cch, sizeof szState - cch, "; %lu %s waiting in hold since %s",
                         s.cInHold, s.cInHold == 1 ? "file" : "files", s.szInHoldSince);
  if (s.szLastError[0] && cch > 0 && static_cast<size_t>(cch) < sizeof szState)
    std::snprintf(szState + cch, sizeof szState - cch, "; last error %s", s.szLastError);
  DosNotifyService(szState);
}

void Update(Phase phase, const char* pszFirst = "") {
  ServiceStatus& s = Status();
  std::lock_guard<std::mutex> lock(s.mtx);
  s.phase = phase;
  SendStatus(s, pszFirst);
}

BOOL32 OnEndRequest() {
  ServiceStatus& s = Status();
  char szProcessor[sizeof s.szProcessor] = "";
  PFNENDINGAFTER pfnEndingAfter;
  {
    std::lock_guard<std::mutex> lock(s.mtx);
    if (s.fEnding) return TRUE;
    s.fEnding = true;
    SendStatus(s, "STOPPING=1\n");
    if (s.phase == Phase::Processing)
      std::snprintf(szProcessor, sizeof szProcessor, "%s", s.szProcessor);
    pfnEndingAfter = s.pfnEndingAfter;
  }
  // The end waits for the processor: the window and the terminal say so, not only
  // the service manager.
  if (szProcessor[0] && pfnEndingAfter) pfnEndingAfter(szProcessor);
  return TRUE;
}

}  // namespace

void StartServiceStatus(PFNENDINGAFTER pfnEndingAfter) {
  Status().pfnEndingAfter = pfnEndingAfter;
  DosSetEndRequestNotify(OnEndRequest);
}

void ServiceReady(void) {
  Update(Phase::Ready, "READY=1\n");
}

void ServiceWaitingForMail(void) {
  Update(Phase::Waiting);
}

void ServiceFileMoved(void) {
  ServiceStatus& s = Status();
  std::lock_guard<std::mutex> lock(s.mtx);
  s.ulMoved++;
  s.phase = Phase::Moving;
  SendStatus(s, "");
}

void ServiceProcessorStarted(PCSZ pszProcessor) {
  ServiceStatus& s = Status();
  std::lock_guard<std::mutex> lock(s.mtx);
  std::snprintf(s.szProcessor, sizeof s.szProcessor, "%s", pszProcessor);
  FormatLogTimestampNow(s.szSince, sizeof s.szSince);
  s.phase = Phase::Processing;
  SendStatus(s, "");
}

void ServiceProcessorEnded(void) {
  Update(Phase::Moving);
}

void ServiceWaitingForOtherRun(PCSZ pszProcessor) {
  ServiceStatus& s = Status();
  std::lock_guard<std::mutex> lock(s.mtx);
  std::snprintf(s.szProcessor, sizeof s.szProcessor, "%s", pszProcessor);
  s.phase = Phase::WaitingForOtherRun;
  SendStatus(s, "");
}

void ServiceMailInHold(ULONG cFiles) {
  ServiceStatus& s = Status();
  std::lock_guard<std::mutex> lock(s.mtx);
  if (cFiles == s.cInHold) return;
  // Since the first check that found mail left, as long as some stays.
  if (s.cInHold == 0) FormatLogTimestampNow(s.szInHoldSince, sizeof s.szInHoldSince);
  s.cInHold = cFiles;
  SendStatus(s, "");
}

void ServiceRedLine(PCSZ pszLine) {
  ServiceStatus& s = Status();
  std::lock_guard<std::mutex> lock(s.mtx);
  // One line: a name with a line break in it must not end the status early.
  std::snprintf(s.szLastError, sizeof s.szLastError, "%s", pszLine);
  for (char* pch = s.szLastError; *pch; pch++) {
    if (*pch == '\n' || *pch == '\r') *pch = ' ';
  }
  SendStatus(s, "");
}

void ServiceScannerProgress(void) {
  DosNotifyService("WATCHDOG=1");
}

ULONG ServiceProgressInterval(void) {
  ULONG ulWatchdogMs = 0;
  if (DosQueryServiceWatchdog(&ulWatchdogMs) != NO_ERROR || ulWatchdogMs == 0)
    return SEM_INDEFINITE_WAIT;
  return ulWatchdogMs / 2 > 0 ? ulWatchdogMs / 2 : 1;
}
