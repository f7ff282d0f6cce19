/*
 * Records activity lines by running a real client window on the test thread. StartLogCapture
 * creates the windows; the Take functions then dispatch that thread's messages, which brings each
 * posted line to CaptureWndProc and into LoggedLines, and they swap the record out so the next
 * call starts empty. The record has no lock, so lines are taken on the thread that created the
 * window.
 */
#include "tests/mail/log_capture.h"

#include "core/state.h"
#include "ui/activity_log.h"

static std::vector<LoggedLine> LoggedLines;

static MRESULT CaptureWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_LOGMESSAGE) {
    const LogMessage* pMessage = static_cast<const LogMessage*>(PVOIDFROMMP(mp1));
    // "dd Mon hh:mm:ss " comes first.
    LoggedLines.push_back({pMessage->lColor, std::string(pMessage->szText).substr(16),
                           WinIsWindowVisible(hwndSessionLabel) != FALSE});
    // The entry is stored first, so its visibility flag shows the label before this handler runs.
    return HandleLogMessage(mp1);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void StartLogCapture() {
  // A repeated call changes nothing, so several suites can each call this from SetUpTestSuite.
  if (hwndClient != NULLHANDLE) return;
  hab = WinInitialize(0);
  WinCreateMsgQueue(hab, 0);
  WinRegisterClass(hab, "MailTestClient", CaptureWndProc, 0, 0);
  // A shown frame, so that a shown label counts as visible.
  ULONG flCreate = FCF_TITLEBAR;
  WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flCreate, "MailTestClient", "Mail test", 0,
                     NULLHANDLE, 0, &hwndClient);
  hwndSessionLabel = WinCreateWindow(hwndClient, WC_STATIC, "Session Active", SS_TEXT, 0, 0, 140,
                                     16, hwndClient, HWND_TOP, 2, nullptr, nullptr);
  hwndLogList = WinCreateWindow(hwndClient, WC_LISTBOX, "", LS_OWNERDRAW, 0, 0, 400, 400,
                                hwndClient, HWND_TOP, 3, nullptr, nullptr);
}

std::vector<LoggedLine> TakeLoggedLines() {
  // Posts keep their order: once the quit arrives, every earlier line has been seen.
  WinPostMsg(hwndClient, WM_QUIT, MPVOID, MPVOID);
  QMSG qmsg;
  while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &qmsg);
  std::vector<LoggedLine> lines;
  lines.swap(LoggedLines);
  return lines;
}

std::vector<LoggedLine> TakeLoggedLinesUntil(const std::function<bool(const LoggedLine&)>& fn) {
  QMSG qmsg;
  // The empty test guards back(). A WM_QUIT also ends the loop, even if no line satisfied fn.
  while ((LoggedLines.empty() || !fn(LoggedLines.back())) &&
         WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) {
    WinDispatchMsg(hab, &qmsg);
  }
  std::vector<LoggedLine> lines;
  lines.swap(LoggedLines);
  return lines;
}
