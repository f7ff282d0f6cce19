// The client's children: the name label, the "Session Active" label and the list.
#include <atomic>

#include "core/state.h"
#include "mail/mover.h"
#include "ui/main_window.h"

void CreateChildWindows(HWND hwndParent) {
  hwndNameLabel = WinCreateWindow(hwndParent, WC_STATIC, "Gallowmere",
                                  WS_VISIBLE | SS_TEXT | DT_LEFT | DT_BOTTOM, 0, 0, 140, 16,
                                  hwndParent, HWND_BOTTOM, ID_NAME_LABEL, nullptr, nullptr);
  // Hidden until the mail processor runs.
  hwndSessionLabel =
      WinCreateWindow(hwndParent, WC_STATIC, "Session Active", SS_TEXT | DT_RIGHT | DT_BOTTOM, 0, 0,
                      140, 16, hwndParent, HWND_BOTTOM, ID_SESSION_LABEL, nullptr, nullptr);
  // The scanner, already running, reports to the list as soon as it exists.
  std::atomic_ref<HWND>(hwndLogList)
      .store(WinCreateWindow(hwndParent, WC_LISTBOX, "",
                             WS_VISIBLE | LS_OWNERDRAW | LS_NOADJUSTPOS | LS_HORZSCROLL, 0, 0, 0, 0,
                             hwndParent, HWND_BOTTOM, ID_LOG_LIST, nullptr, nullptr));

  LONG lColor = CLR_WHITE;
  WinSetPresParam(hwndLogList, PP_BACKGROUNDCOLORINDEX, sizeof(lColor), &lColor);
  lColor = CLR_RED;
  WinSetPresParam(hwndSessionLabel, PP_FOREGROUNDCOLORINDEX, sizeof(lColor), &lColor);

  HPS hps = WinGetPS(hwndLogList);
  GpiQueryFontMetrics(hps, sizeof(FONTMETRICS), &LogFontMetrics);
  WinReleasePS(hps);
  WinSendMsg(hwndLogList, LM_SETITEMHEIGHT, MPFROMLONG(LogFontMetrics.lMaxBaselineExt), MPVOID);
}

TID CreateChildren(HWND hwndParent) {
  CreateChildWindows(hwndParent);
  // The mover logs from its first step, so the list must exist before it starts.
  TID tidMover = 0;
  DosCreateThread(&tidMover, MoverThread, &State, CREATE_READY, 4096);
  return tidMover;
}

void LayoutChildren(LONG w, LONG h) {
  PSWP aswp = nullptr;
  if (DosAllocMem(reinterpret_cast<PPVOID>(&aswp), 3 * sizeof(SWP),
                  OBJ_TILE | PAG_COMMIT | PAG_READ | PAG_WRITE | PAG_EXECUTE) != NO_ERROR)
    return;

  // Both labels keep their 140 x 16 and sit 2 pixels below the top edge; the list
  // fills the rest but a 2-pixel strip at the bottom. Narrow clients are not clamped.
  aswp[0].hwnd = hwndNameLabel;
  aswp[0].fl = SWP_MOVE;
  aswp[0].x = 0;
  aswp[0].y = h - 18;
  aswp[1].hwnd = hwndSessionLabel;
  aswp[1].fl = SWP_MOVE;
  aswp[1].x = w - 140;
  aswp[1].y = h - 18;
  aswp[2].hwnd = hwndLogList;
  aswp[2].fl = SWP_SIZE | SWP_MOVE;
  aswp[2].x = 0;
  aswp[2].y = 2;
  aswp[2].cx = w;
  aswp[2].cy = h - 20;

  WinSetMultWindowPos(hab, aswp, 3);
  DosFreeMem(aswp);
}
