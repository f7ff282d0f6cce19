// The start-up panel's thread and dialog procedure.
#include "ui/splash.h"

#include <cstdio>

static const char szProductVersion[] = "Fennick v1.11";

void SplashThread(void*) {
  // A thread needs its own anchor block and then a message queue before it can create windows.
  // They are released in reverse order, window first, and a failed queue leaves only the anchor
  // block to release.
  HAB habSplash = WinInitialize(0);
  if (habSplash == NULLHANDLE) {
    std::printf("WinInitialize Failed\n");
    std::fflush(stdout);
    return;
  }
  HMQ hmqSplash = WinCreateMsgQueue(habSplash, 0);
  if (hmqSplash == NULLHANDLE) {
    WinTerminate(habSplash);
    return;
  }
  // The version string is the creation parameter and reaches SplashDlgProc in mp2 of WM_INITDLG.
  HWND hwndSplash = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, SplashDlgProc, NULLHANDLE, IDD_SPLASH,
                               const_cast<char*>(szProductVersion));
  // The panel stays drawn while this thread sleeps: it was painted before WinLoadDlg
  // returned.
  DosSleep(1500);
  WinDestroyWindow(hwndSplash);
  WinDestroyMsgQueue(hmqSplash);
  WinTerminate(habSplash);
}

static void CenterOnScreen(HWND hwnd) {
  LONG cxScreen = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  LONG cyScreen = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  RECTL rcl;
  WinQueryWindowRect(hwnd, &rcl);
  // The window rectangle starts at 0,0, so xRight and yTop are the size: a panel 400 pixels wide
  // on a 1024-pixel screen gets x = 312. Without SWP_SIZE the two zeros are ignored.
  WinSetWindowPos(hwnd, HWND_TOP, (cxScreen - rcl.xRight) / 2, (cyScreen - rcl.yTop) / 2, 0, 0,
                  SWP_MOVE | SWP_ACTIVATE);
}

// A sunken frame one pixel outside the item.
static void DrawSunkenFrame(HPS hps, HWND hwndDlg, ULONG idItem) {
  SWP swp;
  WinQueryWindowPos(WinWindowFromID(hwndDlg, idItem), &swp);
  // The item's position is relative to the dialog, as are the drawing coordinates: an item at x =
  // 20, 100 wide, gives 19 to 121.
  RECTL rcl = {swp.x - 1, swp.y - 1, swp.x + swp.cx + 1, swp.y + swp.cy + 1};
  WinDrawBorder(hps, &rcl, 1, 1, CLR_DARKGRAY, CLR_WHITE, DB_DEPRESSED);
}

static void PaintSplash(HWND hwnd) {
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
  RECTL rcl;
  WinQueryWindowRect(hwnd, &rcl);
  WinFillRect(hps, &rcl, CLR_PALEGRAY);
  WinDrawBorder(hps, &rcl, WinQuerySysValue(HWND_DESKTOP, SV_CXDLGFRAME),
                WinQuerySysValue(HWND_DESKTOP, SV_CYDLGFRAME), CLR_DARKGRAY, CLR_WHITE, DB_RAISED);
  // The edge line, in whatever colour the presentation space has.
  POINTL ptl = {rcl.xLeft, rcl.yBottom};
  GpiMove(hps, &ptl);
  // The rectangle's right and top edges lie just outside the window, so the last visible pixel is
  // one less.
  ptl = POINTL{rcl.xRight - 1, rcl.yTop - 1};
  GpiBox(hps, DRO_OUTLINE, &ptl, 0, 0);
  DrawSunkenFrame(hps, hwnd, IDT_PRODUCT_AREA);
  DrawSunkenFrame(hps, hwnd, IDT_NOTICE_AREA);
  WinEndPaint(hps);
}

MRESULT SplashDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      CenterOnScreen(hwnd);
      WinSetDlgItemText(hwnd, IDT_PRODUCT, static_cast<PCSZ>(PVOIDFROMMP(mp2)));
      return 0;
    case WM_PAINT:
      PaintSplash(hwnd);
      return 0;
    case WM_COMMAND:
      // This only hides the panel; SplashThread destroys it.
      WinDismissDlg(hwnd, 1);
      return 0;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}
