// Top-level windows and the properties that tell the window manager what they are:
// class, title, icon, decorations, window type, owner and size hints.
#include "platform/pm/x11/x11_internal.h"

#include <X11/Xatom.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/pm/x11/x11_text_encoding.h"

namespace pmdrv::x11 {
namespace {

// The Motif hints, which every current window manager reads for decorations.
enum : unsigned long {
  // The first two are bits of the flags word and say which of the following words count. Function
  // and decoration bits live in separate words, so a value such as 2 can mean resizing in one and
  // a border in the other.
  kMwmHintsFunctions = 1,
  kMwmHintsDecorations = 2,
  kMwmFuncResize = 2,
  kMwmFuncMove = 4,
  kMwmFuncMinimize = 8,
  kMwmFuncMaximize = 16,
  kMwmFuncClose = 32,
  kMwmDecorBorder = 2,
  kMwmDecorResizeH = 4,
  kMwmDecorTitle = 8,
  kMwmDecorMenu = 16,
  kMwmDecorMinimize = 32,
  kMwmDecorMaximize = 64,
};

// Every window may be moved and has a border; the rest is added by kind. A Frame with only a title
// bar and system menu gets decorations 2+8+16 = 26 and functions 4+32 = 36.
void set_motif_hints(X11Surface* s, const TopLevelSpec& wanted) {
  unsigned long functions = kMwmFuncMove;
  unsigned long decorations = kMwmDecorBorder;
  switch (wanted.decoration) {
    case Decoration::Frame:
      if (wanted.title_bar) decorations |= kMwmDecorTitle;
      if (wanted.sys_menu) decorations |= kMwmDecorMenu, functions |= kMwmFuncClose;
      if (wanted.size_border) decorations |= kMwmDecorResizeH, functions |= kMwmFuncResize;
      if (wanted.min_button) decorations |= kMwmDecorMinimize, functions |= kMwmFuncMinimize;
      if (wanted.max_button) decorations |= kMwmDecorMaximize, functions |= kMwmFuncMaximize;
      break;
    case Decoration::Dialog:
      break;
    case Decoration::MessageBox:
      decorations |= kMwmDecorTitle | kMwmDecorMenu;
      functions |= kMwmFuncClose;
      break;
  }
  // The words are flags, functions, decorations, input mode and status; the last two stay zero
  // because their flags are not set.
  long hints[5] = {static_cast<long>(kMwmHintsFunctions | kMwmHintsDecorations),
                   static_cast<long>(functions), static_cast<long>(decorations), 0, 0};
  Atom a = s->conn->atoms[kMotifWmHints];
  XChangeProperty(s->conn->dpy, s->window, a, a, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
}

void set_window_type(X11Surface* s) {
  X11Connection* c = s->conn;
  Atom type = c->atoms[s->decoration == Decoration::Frame ? kNetWmWindowTypeNormal
                                                          : kNetWmWindowTypeDialog];
  XChangeProperty(c->dpy, s->window, c->atoms[kNetWmWindowType], XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
}

void set_icon(X11Surface* s, const uint32_t* argb, int cx, int cy) {
  if (!argb || cx <= 0 || cy <= 0) return;
  // Format 32 properties travel as longs on the client side.
  std::vector<long> data;
  // Two leading words hold the size, then one word per pixel: a 16 by 16 icon takes 258. The cast
  // makes the multiplication run in size_t instead of int.
  data.reserve(2 + static_cast<size_t>(cx) * cy);
  data.push_back(cx);
  data.push_back(cy);
  // Each 32-bit pixel is widened to a long here; passing argb directly would make Xlib read the
  // wrong width where long has 64 bits.
  data.insert(data.end(), argb, argb + static_cast<size_t>(cx) * cy);
  XChangeProperty(s->conn->dpy, s->window, s->conn->atoms[kNetWmIcon], XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(data.data()),
                  static_cast<int>(data.size()));
}

void set_pid(X11Surface* s) {
  // A long, not a pid_t, because Xlib reads a whole long for a format 32 item.
  long pid = getpid();
  XChangeProperty(s->conn->dpy, s->window, s->conn->atoms[kNetWmPid], XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
}

}  // namespace

// The window is created unmapped and stays so until show(). Its properties are written here first,
// since a window manager reads them when the window is mapped.
X11Surface* create_surface(X11Connection* c, const TopLevelSpec& wanted) {
  Rect g = wanted.geometry;
  // X refuses a window of zero width or height with an error, so both are raised to at least 1.
  g.cx = std::max(g.cx, 1);
  g.cy = std::max(g.cy, 1);

  XSetWindowAttributes attributes{};
  // Selects what translate() handles; an event type added there may also need its mask here.
  attributes.event_mask = ExposureMask | StructureNotifyMask | PropertyChangeMask |
                          ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask |
                          FocusChangeMask;
  ::Window w = XCreateWindow(c->dpy, c->root, g.x, g.y, g.cx, g.cy, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWEventMask, &attributes);

  auto* s = new X11Surface;
  s->conn = c;
  s->window = w;
  s->user = wanted.user;
  s->decoration = wanted.decoration;
  // Must be set before fill_size_hints(), which pins the minimum and maximum size to g when it is
  // false.
  s->resizable = wanted.decoration == Decoration::Frame && wanted.size_border;
  // The baseline for the first Configure comparison, and what query() falls back on if the server
  // gives no geometry.
  s->reported = {g, WindowState::Normal, false};
  c->surfaces.push_back(s);
  remember_surface(s);
  create_buffer(s, g.cx, g.cy);

  XClassHint class_hint{const_cast<char*>("tavro"), const_cast<char*>("Tavro")};
  XWMHints wm_hints{};
  wm_hints.flags = InputHint | StateHint;
  wm_hints.input = True;
  wm_hints.initial_state = NormalState;
  // Without a program-given position the window manager places the window itself.
  XSizeHints* size_hints = XAllocSizeHints();
  fill_size_hints(s, g, !wanted.shell_position, size_hints);
  XSetWMProperties(c->dpy, w, nullptr, nullptr, nullptr, 0, size_hints, &wm_hints, &class_hint);
  XFree(size_hints);
  // With this protocol the close button sends a message, which becomes a Close event; without it a
  // window manager would typically cut the client's connection.
  XSetWMProtocols(c->dpy, w, &c->atoms[kWmDeleteWindow], 1);
  set_pid(s);
  set_window_type(s);
  set_motif_hints(s, wanted);
  set_icon(s, wanted.icon_argb, wanted.icon_cx, wanted.icon_cy);

  // A message box is modal but not kept out of the task list. A Dialog without an owner collects
  // three states: skip taskbar, skip pager and above.
  bool in_task_list = wanted.decoration == Decoration::Frame && wanted.task_list;
  if (!in_task_list && wanted.decoration != Decoration::MessageBox) {
    s->fixed_states.push_back(c->atoms[kNetWmStateSkipTaskbar]);
    s->fixed_states.push_back(c->atoms[kNetWmStateSkipPager]);
  }
  if (wanted.decoration == Decoration::MessageBox) {
    s->fixed_states.push_back(c->atoms[kNetWmStateModal]);
  }
  // A border-only dialog of the desktop (a start-up panel) stays above the windows
  // the program shows after it, or its short life would pass unseen behind them.
  if (wanted.decoration == Decoration::Dialog && !wanted.owner) {
    s->fixed_states.push_back(c->atoms[kNetWmStateAbove]);
  }
  // Comes after the last addition to fixed_states, as it writes the whole list and replaces the
  // property.
  write_net_wm_state(s, false);
  if (wanted.owner) XSetTransientForHint(c->dpy, w, impl(wanted.owner)->window);
  // set_title() takes the length with strlen, so a null title has to become an empty one.
  set_title(s, wanted.title ? wanted.title : "");
  XFlush(c->dpy);
  return s;
}

// The order matters: queued events and the window lookup go first, then the list entry, so
// release_merged() no longer visits the surface; the record is freed last because the steps before
// it read it.
void destroy_surface(X11Surface* s) {
  X11Connection* c = s->conn;
  forget_surface(s);
  // Relies on s being in the list, where create_surface() put it once.
  c->surfaces.erase(std::find(c->surfaces.begin(), c->surfaces.end(), s));
  destroy_buffer(s);
  XDestroyWindow(c->dpy, s->window);
  XFlush(c->dpy);
  delete s;
}

// Writes the title twice: as UTF-8 for window managers that read _NET_WM_NAME, and as Latin-1 in
// WM_NAME for those that know only the older property.
void set_title(X11Surface* s, const char* title) {
  X11Connection* c = s->conn;
  std::string utf8 = to_utf8(title, static_cast<int>(std::strlen(title)));
  std::string latin1 = utf8_to_latin1(utf8);
  XChangeProperty(c->dpy, s->window, c->atoms[kNetWmName], c->atoms[kUtf8String], 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                  static_cast<int>(utf8.size()));
  XChangeProperty(c->dpy, s->window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(latin1.data()),
                  static_cast<int>(latin1.size()));
  XFlush(c->dpy);
}

}  // namespace pmdrv::x11
