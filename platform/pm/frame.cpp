// Frame windows: a top-level surface decorated by the window manager, with a client
// window that fills it.
#include "platform/pm/model.h"

namespace pm {

// A WM_CLOSE that reaches the frame itself, as when it has no client, ends in the default
// procedure's WM_QUIT.
MRESULT frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm

using namespace pm;

HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG styleClient, HMODULE, ULONG idResources,
                        PHWND phwndClient) {
  Anchor* a = current_anchor();
  if (!a || hwndParent != HWND_DESKTOP) return 0;
  const ULONG fcf = pflCreateFlags ? *pflCreateFlags : 0;
  // The first place: centred, two thirds of the screen each way.
  const LONG sw = screen_width(), sh = screen_height();
  // On a screen of 1920 by 1080 this gives 1280 by 720 at (320, 180).
  const LONG cx = sw * 2 / 3, cy = sh * 2 / 3, x = (sw - cx) / 2, y = (sh - cy) / 2;

  auto top = std::make_unique<TopLevel>();
  top->normal_x = x, top->normal_y = y, top->normal_cx = cx, top->normal_cy = cy;
  top->shell_position = fcf & FCF_SHELLPOSITION;
  // Kept because top is moved into create_window below, while the surface and the client are
  // filled in later.
  TopLevel* t = top.get();
  // WS_VISIBLE is held back, since the surface and the client do not exist yet; WinShowWindow at
  // the end shows the finished frame.
  HWND frame = create_window(HWND_DESKTOP, WC_FRAME, pszTitle, flStyle & ~WS_VISIBLE, x, y, cx, cy,
                             0, HWND_TOP, 0, nullptr, std::move(top));
  if (!frame) return 0;

  // Declared at function level because icon_argb points into it until the driver's create has run.
  std::vector<uint32_t> icon;
  const ICONDEF* icon_def = (fcf & FCF_ICON) ? find_icon(idResources) : nullptr;
  if (icon_def) icon = icon_pixels(*icon_def);
  pmdrv::TopLevelSpec wanted{};
  wanted.decoration = pmdrv::Decoration::Frame;
  wanted.title = pszTitle ? pszTitle : "";
  wanted.geometry = screen_rect(x, y, cx, cy);
  wanted.shell_position = fcf & FCF_SHELLPOSITION;
  wanted.title_bar = fcf & FCF_TITLEBAR;
  wanted.sys_menu = fcf & FCF_SYSMENU;
  wanted.size_border = fcf & FCF_SIZEBORDER;
  wanted.min_button = fcf & FCF_MINBUTTON;
  wanted.max_button = fcf & FCF_MAXBUTTON;
  wanted.task_list = fcf & FCF_TASKLIST;
  wanted.icon_argb = icon.empty() ? nullptr : icon.data();
  wanted.icon_cx = icon_def ? icon_def->cx : 0;
  wanted.icon_cy = icon_def ? icon_def->cy : 0;
  // translate_event turns this back into the handle to find the window an event belongs to.
  wanted.user = reinterpret_cast<void*>(static_cast<uintptr_t>(frame));
  t->surface = driver().create(a->connection, wanted);

  if (pszClientClass) {
    t->client = create_window(frame, pszClientClass, nullptr, styleClient | WS_VISIBLE, 0, 0, cx,
                              cy, frame, HWND_BOTTOM, FID_CLIENT, nullptr, nullptr);
  }
  if (phwndClient) *phwndClient = t->client;
  if (flStyle & WS_VISIBLE) WinShowWindow(frame, TRUE);
  return frame;
}
