// The uniquely named queue on which the system reports the end of the processor's
// session, and the thread that matches each report with the awaited session.
#include "mail/session_watch.h"

#include <atomic>
#include <cstdio>
#include <cstring>

static void FailInitialization(const char* pszFormat, APIRET rc) {
  char szMessage[80];
  std::snprintf(szMessage, sizeof szMessage, pszFormat, static_cast<int>(rc));
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Initialization error", szMessage, 0,
                MB_OK | MB_ICONHAND);
  DosExit(EXIT_PROCESS, static_cast<ULONG>(-1));
}

HQUEUE CreateSessionQueue(char* pszQueueName) {
  HQUEUE hq = 0;
  APIRET rc = ERROR_QUE_DUPLICATE;
  // Another TAVRO (or anyone else) may hold a name: take the first free one.
  for (int iName = 0; rc == ERROR_QUE_DUPLICATE && iName < 256; iName++) {
    std::snprintf(pszQueueName, 18, "\\QUEUES\\JOV%02X", iName);
    rc = DosCreateQueue(&hq, QUE_FIFO | QUE_CONVERT_ADDRESS, pszQueueName);
  }
  if (rc != NO_ERROR)
    FailInitialization("Unable to create session notification queue, RC=%d\n", rc);

  PID pidOwner = 0;
  rc = DosOpenQueue(&pidOwner, &hq, pszQueueName);
  if (rc != NO_ERROR) FailInitialization("Unable to open session notification queue, RC=%d\n", rc);
  return hq;
}

void SessionWatchThread(void* pArg) {
  MonitorState* pState = static_cast<MonitorState*>(pArg);
  std::atomic_ref<ULONG> idAwaited(pState->idSession);

  for (;;) {
    REQUESTDATA request;
    ULONG cbData = 0;
    PVOID pData = nullptr;
    BYTE bPriority = 0;
    APIRET rc =
        DosReadQueue(pState->hqSession, &request, &cbData, &pData, 0, DCWW_WAIT, &bPriority, 0);
    if (rc != NO_ERROR) {
      // Nothing was delivered: nothing to compare or free. Pause instead of spinning.
      DosSleep(100);
      continue;
    }
    SESSIONTERMINATION ended = {0, 0};
    if (pData != nullptr && cbData >= sizeof ended.idSession)
      std::memcpy(&ended, pData, cbData < sizeof ended ? cbData : sizeof ended);
    // Session ids are never 0: an element of 0 (or a short one) never matches "none awaited".
    ULONG idExpected = ended.idSession;
    if (ended.idSession != 0 && idAwaited.compare_exchange_strong(idExpected, 0)) {
      pState->ulSessionResult = ended.usResultCode;
      DosPostEventSem(pState->hevSessionEnded);
    }
    DosFreeMem(pData);
  }
}
