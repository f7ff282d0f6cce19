/*
 * Handles the main window's messages: it sets its own font and colours on creation, paints a plain
 * background, and hands layout and list work to other functions. Log records posted as
 * WM_LOGMESSAGE arrive here, so lines logged by worker threads reach the list box on the thread
 * that runs this window.
 */
#include "ui/activity_log.h"
#include "ui/main_window.h"

static void SetClientPresParams(HWND hwnd) {
  static const char szFont[] = "8.Helv";
  // The length includes the closing zero: 7 bytes here.
  WinSetPresParam(hwnd, PP_FONTNAMESIZE, sizeof(szFont), const_cast<char*>(szFont));
  ULONG rgbBackground = 0xCCCCCC;
  WinSetPresParam(hwnd, PP_BACKGROUNDCOLOR, sizeof(rgbBackground), &rgbBackground);
  ULONG rgbForeground = 0x000000;
  WinSetPresParam(hwnd, PP_FOREGROUNDCOLOR, sizeof(rgbForeground), &rgbForeground);
}

static void PaintClient(HWND hwnd) {
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
  RECTL rcl;
  WinQueryWindowRect(hwnd, &rcl);
  WinFillRect(hps, &rcl, CLR_PALEGRAY);
  WinEndPaint(hps);
}

MRESULT ClientWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CREATE:
      SetClientPresParams(hwnd);
      return MRFROMLONG(0);
    case WM_SIZE:
      LayoutChildren(SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
      return MRFROMLONG(0);
    case WM_PAINT:
      PaintClient(hwnd);
      return MRFROMLONG(0);
    case WM_DRAWITEM:
      return DrawLogItem(mp1, mp2);
    case WM_MEASUREITEM:
      return MeasureLogItem();
    case WM_MINMAXFRAME:
      return MRFROMLONG(0);
    case WM_LOGMESSAGE:
      return HandleLogMessage(mp1);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
