/*
 * Builds the real frame, client and children for each test and reads the list back through its own
 * messages. The handles and font metrics are the program's globals, so TearDown resets them for
 * the next test. The children are created directly, without the thread that CreateChildren would
 * start.
 */
#include "main_window_fixture.h"

#include "ui/main_window.h"

void MainWindowTest::SetUp() {
  WinRegisterClass(hab, "TAVRO", ClientWndProc, 0, 0);
  ULONG flCreate = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON |
                   FCF_SHELLPOSITION | FCF_TASKLIST | FCF_NOBYTEALIGN | FCF_ICON;
  hwndFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &flCreate, "TAVRO", "Gallowmere", 0, NULLHANDLE,
                                 1, &hwndClient);
  ASSERT_NE(hwndClient, NULLHANDLE);
  CreateChildWindows(hwndClient);
  ASSERT_NE(hwndLogList, NULLHANDLE);
}

void MainWindowTest::TearDown() {
  WinDestroyWindow(hwndFrame);
  hwndFrame = hwndClient = hwndNameLabel = hwndSessionLabel = hwndLogList = NULLHANDLE;
  LogFontMetrics = FONTMETRICS{};
}

void MainWindowTest::PumpUntilLines(LONG cLines) {
  QMSG qmsg;
  // The count is checked first because WinGetMsg blocks on an empty queue.
  while (LineCount() < cLines && WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0))
    WinDispatchMsg(hab, &qmsg);
}

LONG MainWindowTest::LineCount() {
  return LONGFROMMR(WinSendMsg(hwndLogList, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
}

std::string MainWindowTest::LineText(LONG lIndex) {
  LONG cchText =
      LONGFROMMR(WinSendMsg(hwndLogList, LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(lIndex), MPVOID));
  // One character more than the text, for the terminating null; a negative length, the list's
  // error answer, counts as empty.
  std::string strText(static_cast<size_t>(cchText > 0 ? cchText : 0) + 1, '\0');
  WinSendMsg(hwndLogList, LM_QUERYITEMTEXT, MPFROM2SHORT(lIndex, strText.size()),
             MPFROMP(strText.data()));
  strText.resize(std::char_traits<char>::length(strText.c_str()));
  return strText;
}

LONG MainWindowTest::LineColor(LONG lIndex) {
  // The log keeps a line's colour in its item handle.
  return LONGFROMMR(WinSendMsg(hwndLogList, LM_QUERYITEMHANDLE, MPFROMSHORT(lIndex), MPVOID));
}
