#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "core/service_status.h"
#include "core/state.h"
#include "ui/activity_log.h"
#include "core/log_timestamp.h"

// A message too long for its line is shortened in its middle, where the path is: its
// end tells what happened ("failed, RC=5") and is always kept.
static void FormatMessage(char* pszOut, size_t cbOut, PCSZ pszFormat, va_list args) {
  va_list argsAgain;
  va_copy(argsAgain, args);
  int cch = std::vsnprintf(pszOut, cbOut, pszFormat, args);
  char* pszWhole = cch >= static_cast<int>(cbOut) ? new (std::nothrow) char[cch + 1] : nullptr;
  if (pszWhole) {
    std::vsnprintf(pszWhole, static_cast<size_t>(cch) + 1, pszFormat, argsAgain);
    static const char szGap[] = "...";
    int cchKeep = static_cast<int>(cbOut - sizeof(szGap));
    int cchHead = cchKeep / 2;
    std::snprintf(pszOut, cbOut, "%.*s%s%s", cchHead, pszWhole, szGap,
                  pszWhole + cch - (cchKeep - cchHead));
    delete[] pszWhole;
  }
  va_end(argsAgain);
}

// Formats the line and posts it with its fields, which the record then owns.
static BOOL PostLogLine(HWND hwndTarget, LONG lColor, char* pchFields, PCSZ pszFormat,
                        va_list args) {
  char szTime[32];
  FormatLogTimestampNow(szTime, sizeof(szTime));

  LogMessage* pMessage = new (std::nothrow) LogMessage;
  if (!pMessage) {
    delete[] pchFields;
    return FALSE;
  }

  char szMessage[CCHMAXLOGMESSAGE + 1];
  FormatMessage(szMessage, sizeof(szMessage), pszFormat, args);

  std::snprintf(pMessage->szText, sizeof(pMessage->szText), "%s %s", szTime, szMessage);
  pMessage->hwndTarget = hwndTarget;
  pMessage->lColor = lColor;
  pMessage->pchFields = pchFields;

  if (lColor == CLR_RED && !fNoAlarm) WinAlarm(HWND_DESKTOP, WA_ERROR);
  if (lColor == CLR_RED) ServiceRedLine(pMessage->szText);

  // The main thread sets the client window while workers may already be logging.
  HWND hwndTo = std::atomic_ref<HWND>(hwndClient).load();
  // Until the main window exists there is nobody to show the line to.
  if (hwndTo == NULLHANDLE || hwndTo == HWND_DESKTOP ||
      !WinPostMsg(hwndTo, WM_LOGMESSAGE, MPFROMP(pMessage), MPVOID)) {
    delete[] pMessage->pchFields;
    delete pMessage;
    return FALSE;
  }
  return TRUE;
}

BOOL LogPrintf(HWND hwndTarget, LONG lColor, PCSZ pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  BOOL fPosted = PostLogLine(hwndTarget, lColor, nullptr, pszFormat, args);
  va_end(args);
  return fPosted;
}

BOOL LogKindPrintf(HWND hwndTarget, ULONG ulKind, LOGFIELDS fields, PCSZ pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  BOOL fPosted = PostLogLine(hwndTarget, LogKinds[ulKind].lColor, NewLogFields(ulKind, &fields),
                             pszFormat, args);
  va_end(args);
  return fPosted;
}

void LogFinalLine(ULONG ulKind, PCSZ pszMessage) {
  char szTime[32];
  FormatLogTimestampNow(szTime, sizeof(szTime));
  char szLine[sizeof(LogMessage::szText)];
  std::snprintf(szLine, sizeof szLine, "%s %s", szTime, pszMessage);
  const LOGFIELDS fields = {};
  char* pchFields = NewLogFields(ulKind, &fields);
  AddLogLine(hwndLogList, LogKinds[ulKind].lColor, szLine, pchFields);
  delete[] pchFields;
}
