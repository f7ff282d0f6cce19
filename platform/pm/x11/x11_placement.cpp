// Showing, minimising, maximising, moving and querying top-level windows. A withdrawn
// (hidden) window carries its wanted state in its properties, which the window manager
// reads when it maps the window; a mapped one asks the window manager for changes.
// Geometry is the window's own, without decorations: StaticGravity makes the window
// manager keep the window itself where the program puts it.
#include "platform/pm/x11/x11_internal.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <vector>

namespace pmdrv::x11 {
namespace {

enum : long { kNetWmStateRemove = 0, kNetWmStateAdd = 1, kSourceApplication = 1 };

void send_net_wm_state(X11Surface* s, long action) {
  X11Connection* c = s->conn;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = s->window;
  e.xclient.message_type = c->atoms[kNetWmState];
  e.xclient.format = 32;
  e.xclient.data.l[0] = action;
  e.xclient.data.l[1] = static_cast<long>(c->atoms[kNetWmStateMaximizedVert]);
  e.xclient.data.l[2] = static_cast<long>(c->atoms[kNetWmStateMaximizedHorz]);
  e.xclient.data.l[3] = kSourceApplication;
  XSendEvent(c->dpy, c->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void set_initial_state(X11Surface* s, int state) {
  XWMHints* hints = XGetWMHints(s->conn->dpy, s->window);
  XWMHints fresh{};
  XWMHints* h = hints ? hints : &fresh;
  h->flags |= StateHint;
  h->initial_state = state;
  XSetWMHints(s->conn->dpy, s->window, h);
  if (hints) XFree(hints);
}

// A property of format 32 as a list of longs (atoms or cardinals); empty when absent.
std::vector<unsigned long> read_property(X11Surface* s, Atom property, Atom type) {
  Atom actual_type;
  int actual_format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(s->conn->dpy, s->window, property, 0, 64, False, type, &actual_type,
                         &actual_format, &count, &after, &data) == Success &&
      data && actual_format == 32) {
    auto* longs = reinterpret_cast<unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

WindowState state_on_server(X11Surface* s) {
  X11Connection* c = s->conn;
  auto wm_state = read_property(s, c->atoms[kWmState], c->atoms[kWmState]);
  // Not (yet) managed: no window manager has acted on the request.
  if (wm_state.empty()) return s->wanted_state;
  if (wm_state[0] == IconicState) return WindowState::Minimized;
  auto net = read_property(s, c->atoms[kNetWmState], XA_ATOM);
  auto has = [&net](Atom a) { return std::find(net.begin(), net.end(), a) != net.end(); };
  if (has(c->atoms[kNetWmStateHidden])) return WindowState::Minimized;
  if (has(c->atoms[kNetWmStateMaximizedVert]) && has(c->atoms[kNetWmStateMaximizedHorz]))
    return WindowState::Maximized;
  return WindowState::Normal;
}

void prepare_withdrawn(X11Surface* s) {
  write_net_wm_state(s, s->wanted_state == WindowState::Maximized);
  set_initial_state(s, s->wanted_state == WindowState::Minimized ? IconicState : NormalState);
}

}  // namespace

void fill_size_hints(X11Surface* s, const Rect& g, bool program_position, XSizeHints* h) {
  h->flags = PWinGravity | (program_position ? USPosition | USSize : PSize);
  h->x = g.x;
  h->y = g.y;
  h->width = g.cx;
  h->height = g.cy;
  h->win_gravity = StaticGravity;
  if (!s->resizable) {
    h->flags |= PMinSize | PMaxSize;
    h->min_width = h->max_width = g.cx;
    h->min_height = h->max_height = g.cy;
  }
}

void write_net_wm_state(X11Surface* s, bool maximized) {
  X11Connection* c = s->conn;
  std::vector<Atom> states = s->fixed_states;
  if (maximized) {
    states.push_back(c->atoms[kNetWmStateMaximizedVert]);
    states.push_back(c->atoms[kNetWmStateMaximizedHorz]);
  }
  XChangeProperty(c->dpy, s->window, c->atoms[kNetWmState], XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(states.data()), static_cast<int>(states.size()));
}

void show(X11Surface* s, bool visible) {
  if (visible == s->shown) return;
  X11Connection* c = s->conn;
  if (visible) {
    prepare_withdrawn(s);
    s->shown = true;
    XMapWindow(c->dpy, s->window);
    // A window manager still withdrawing the window from an earlier hide erases the
    // properties just written; the request after the map arrives after that.
    if (s->wanted_state == WindowState::Maximized) send_net_wm_state(s, kNetWmStateAdd);
    if (s->wanted_state == WindowState::Minimized) XIconifyWindow(c->dpy, s->window, c->screen);
  } else {
    // The state kept for the next show is the last one asked for or reported, not
    // the server's: a request just made may not have reached the window manager.
    s->shown = false;
    XWithdrawWindow(c->dpy, s->window, c->screen);
  }
  XFlush(c->dpy);
}

void set_state(X11Surface* s, WindowState state) {
  X11Connection* c = s->conn;
  s->wanted_state = state;
  if (!s->shown) {
    prepare_withdrawn(s);
  } else if (state == WindowState::Minimized) {
    XIconifyWindow(c->dpy, s->window, c->screen);
  } else {
    // Mapping an iconic window is how a client asks for it back (and changes nothing
    // on a window already in view).
    XMapWindow(c->dpy, s->window);
    send_net_wm_state(s, state == WindowState::Maximized ? kNetWmStateAdd : kNetWmStateRemove);
  }
  XFlush(c->dpy);
}

void move_resize(X11Surface* s, const Rect& r) {
  X11Connection* c = s->conn;
  Rect g{r.x, r.y, std::max(r.cx, 1), std::max(r.cy, 1)};
  XSizeHints* hints = XAllocSizeHints();
  fill_size_hints(s, g, true, hints);
  XSetWMNormalHints(c->dpy, s->window, hints);
  XFree(hints);
  XMoveResizeWindow(c->dpy, s->window, g.x, g.y, g.cx, g.cy);
  // Drawing that follows at once already has the new size to draw on.
  resize_buffer(s, g.cx, g.cy);
  XFlush(c->dpy);
}

void resize(X11Surface* s, int cx, int cy) {
  X11Connection* c = s->conn;
  Rect g{0, 0, std::max(cx, 1), std::max(cy, 1)};
  XSizeHints* hints = XAllocSizeHints();
  fill_size_hints(s, g, false, hints);
  XSetWMNormalHints(c->dpy, s->window, hints);
  XFree(hints);
  XResizeWindow(c->dpy, s->window, g.cx, g.cy);
  resize_buffer(s, g.cx, g.cy);
  XFlush(c->dpy);
}

Geometry query(X11Surface* s) {
  X11Connection* c = s->conn;
  ::Window root, child;
  int x, y;
  unsigned cx, cy, border, depth;
  if (!XGetGeometry(c->dpy, s->window, &root, &x, &y, &cx, &cy, &border, &depth))
    return s->reported;
  XTranslateCoordinates(c->dpy, s->window, c->root, 0, 0, &x, &y, &child);
  Geometry g;
  g.geometry = {x, y, static_cast<int>(cx), static_cast<int>(cy)};
  g.state = s->shown ? state_on_server(s) : s->wanted_state;
  g.visible = s->shown;
  return g;
}

}  // namespace pmdrv::x11
