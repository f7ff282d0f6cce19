#include "core/placement.h"

#include <bit>

#include "core/state.h"

// The record is written and read as it lies in memory: nine 32-bit fields,
// least significant byte first, the file's layout on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "TAVRO.SWP is little-endian");
static_assert(sizeof(SWP) == 36);

static const char szPlacementFile[] = "TAVRO.SWP";

// A record must not leave the window out of reach: one that would not show the frame
// shows it, and a rectangle wholly off the screen keeps its size but not its place,
// which the window manager then chooses.
static void MendPlacement(PSWP pswp) {
  if (!(pswp->fl & SWP_SHOW)) pswp->fl = (pswp->fl & ~SWP_HIDE) | SWP_SHOW;
  if (!(pswp->fl & SWP_MOVE)) return;

  SWP swpNow = {};
  WinQueryWindowPos(hwndFrame, &swpNow);
  long long llCx = (pswp->fl & SWP_SIZE) ? pswp->cx : swpNow.cx;
  long long llCy = (pswp->fl & SWP_SIZE) ? pswp->cy : swpNow.cy;
  LONG cxScreen = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  LONG cyScreen = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  if (pswp->x >= cxScreen || pswp->y >= cyScreen || pswp->x + llCx <= 0 || pswp->y + llCy <= 0)
    pswp->fl &= ~SWP_MOVE;
}

// Only a regular file is read, never through a symbolic link and never waiting on a
// pipe: anything else, like a missing or short file, gives the default record.
static void ReadPlacement(PSWP pswp) {
  HFILE hf = 0;
  ULONG ulAction = 0;
  if (DosOpen(szPlacementFile, &hf, &ulAction, 0, FILE_NORMAL,
              OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE | OPEN_FLAGS_NOINHERIT,
              nullptr) != NO_ERROR)
    return;
  SWP swpFile = {};
  ULONG cbRead = 0;
  // A short file has no trustworthy fields: keep the default record then.
  if (DosRead(hf, &swpFile, sizeof(SWP), &cbRead) == NO_ERROR && cbRead == sizeof(SWP))
    *pswp = swpFile;
  DosClose(hf);
}

void RestoreWindowPlacement(void) {
  // A save cut short by a kill or a power cut leaves its hidden temporary beside the
  // file: removed unless a live process still writes it.
  ULONG cRemoved = 0;
  DosRemoveStaleCopies(".", 0, nullptr, nullptr, &cRemoved);

  SWP swp = {};
  swp.fl = SWP_SHOW;
  ReadPlacement(&swp);
  MendPlacement(&swp);

  WinSetWindowPos(hwndFrame, HWND_TOP, swp.x, swp.y, swp.cx, swp.cy, swp.fl);
}

void SaveWindowPlacement(void) {
  SWP swp = {};
  WinQueryWindowPos(hwndFrame, &swp);

  if (swp.fl & (SWP_MINIMIZE | SWP_MAXIMIZE)) {
    // Keep the normal rectangle with the minimised or maximised flag, so the next
    // start can restore both.
    SWP swpNormal = {};
    swpNormal.fl = SWP_RESTORE | SWP_HIDE;
    WinSetWindowPos(hwndFrame, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE | SWP_HIDE);
    WinQueryWindowPos(hwndFrame, &swpNormal);
    swpNormal.fl = swp.fl;
    swp = swpNormal;
  }

  // Written whole under the name or not at all: a link or pipe planted under it is
  // replaced, never written through. A failure is not reported, as before.
  DosSaveFile(szPlacementFile, &swp, sizeof(SWP));
}
