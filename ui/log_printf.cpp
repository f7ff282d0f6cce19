#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "core/service_status.h"
#include "core/state.h"
#include "ui/activity_log.h"
#include "ui/log_timestamp.h"

BOOL LogPrintf(HWND hwndTarget, LONG lColor, PCSZ pszFormat, ...) {
  std::tm tmNow;
  QueryLocalTime(&tmNow);
  char szTime[32];
  FormatLogTimestamp(&tmNow, szTime, sizeof(szTime));

  LogMessage* pMessage = new (std::nothrow) LogMessage;
  if (!pMessage) return FALSE;

  char szMessage[128];
  va_list args;
  va_start(args, pszFormat);
  std::vsnprintf(szMessage, sizeof(szMessage), pszFormat, args);
  va_end(args);

  std::snprintf(pMessage->szText, sizeof(pMessage->szText), "%s %s", szTime, szMessage);
  pMessage->hwndTarget = hwndTarget;
  pMessage->lColor = lColor;

  if (lColor == CLR_RED && !fNoAlarm) WinAlarm(HWND_DESKTOP, WA_ERROR);
  if (lColor == CLR_RED) ServiceRedLine(pMessage->szText);

  // The main thread sets the client window while workers may already be logging.
  HWND hwndTo = std::atomic_ref<HWND>(hwndClient).load();
  // Until the main window exists there is nobody to show the line to.
  if (hwndTo == NULLHANDLE || hwndTo == HWND_DESKTOP ||
      !WinPostMsg(hwndTo, WM_LOGMESSAGE, MPFROMP(pMessage), MPVOID)) {
    delete pMessage;
    return FALSE;
  }
  return TRUE;
}
