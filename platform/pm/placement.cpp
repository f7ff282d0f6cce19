// Positions, sizes, visibility and the minimised / maximised state of windows, and
// the system values that describe the screen.
#include "platform/pm/model.h"

#include <algorithm>

namespace pm {

namespace {

// A frame's client always fills the frame; it hears of the change.
void notify_size(Window* w, LONG old_cx, LONG old_cy) {
  Window* target = w;
  // The client takes its new size before the message goes out, and then receives WM_SIZE in place
  // of the frame. A window without a client gets the message itself.
  if (w->top && w->top->client) {
    if (Window* client = find_window(w->top->client)) {
      client->cx = w->cx;
      client->cy = w->cy;
      target = client;
    }
  }
  send(target, WM_SIZE, MPFROM2SHORT(old_cx, old_cy), MPFROM2SHORT(w->cx, w->cy));
}

void fill_swp(Window* w, SWP* swp) {
  *swp = SWP{};
  swp->fl = SWP_SIZE | SWP_MOVE | (is_visible(w) ? SWP_SHOW : SWP_HIDE);
  if (w->top && w->top->state == pmdrv::WindowState::Minimized) swp->fl |= SWP_MINIMIZE;
  if (w->top && w->top->state == pmdrv::WindowState::Maximized) swp->fl |= SWP_MAXIMIZE;
  swp->x = w->x, swp->y = w->y, swp->cx = w->cx, swp->cy = w->cy;
  // A fixed value: the window's real place in the z-order is not reported.
  swp->hwndInsertBehind = HWND_TOP;
  swp->hwnd = w->hwnd;
}

// The message carries a pointer to a record on this stack, so the receiver must copy what it wants
// to keep.
void notify_minmax(Window* top) {
  SWP swp;
  fill_swp(top, &swp);
  send(find_window(top->top->client), WM_MINMAXFRAME, MPFROMP(&swp), MPVOID);
}

void whole_surface_invalid(Window* top) {
  invalidate_surface(top, {0, 0, top->cx, top->cy});
}

// Two rectangles are kept apart here: normal_* is where the window returns to, while x, y, cx and
// cy are what it has now. Moving or sizing a maximised or minimised window changes only the first,
// and the second follows once the state is Normal. The z-order is not touched.
BOOL set_top_level_pos(Window* w, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  using pmdrv::WindowState;
  TopLevel& t = *w->top;
  const pmdrv::Driver& d = driver();
  const LONG old_cx = w->cx, old_cy = w->cy;
  const WindowState old_state = t.state;
  if (fl & SWP_MOVE) t.normal_x = x, t.normal_y = y;
  if (fl & SWP_SIZE) t.normal_cx = cx, t.normal_cy = cy;
  WindowState state = old_state;
  // The later test wins when several flags are set: restore with minimise ends up minimised.
  if (fl & SWP_RESTORE) state = WindowState::Normal;
  if (fl & SWP_MAXIMIZE) state = WindowState::Maximized;
  if (fl & SWP_MINIMIZE) state = WindowState::Minimized;

  // The driver gets the restored rectangle before a new state, so that it is the
  // rectangle the window returns to. A size alone leaves the place of a window not
  // yet shown to the window manager.
  if (fl & SWP_MOVE) t.shell_position = false;
  if (t.surface) {
    // Leaving a minimised or maximised state comes before the rectangle, entering one comes after
    // it.
    if (state == WindowState::Normal && old_state != state) d.set_state(t.surface, state);
    if ((fl & SWP_SIZE) && t.shell_position)
      d.resize(t.surface, t.normal_cx, t.normal_cy);
    else if (fl & (SWP_MOVE | SWP_SIZE))
      d.move_resize(t.surface, screen_rect(t.normal_x, t.normal_y, t.normal_cx, t.normal_cy));
    if (state != WindowState::Normal && old_state != state) d.set_state(t.surface, state);
  }
  // Stored before any message is sent, because fill_swp reads it for WM_MINMAXFRAME and handlers
  // may query the position.
  t.state = state;

  if (state == WindowState::Normal) {
    w->x = t.normal_x, w->y = t.normal_y, w->cx = t.normal_cx, w->cy = t.normal_cy;
  } else if (state == WindowState::Maximized && old_state != state) {
    // The full screen is assumed at once. If the driver later reports another geometry,
    // apply_configure replaces it. A minimised window keeps its last size.
    w->x = 0, w->y = 0, w->cx = screen_width(), w->cy = screen_height();
  }
  bool sized = w->cx != old_cx || w->cy != old_cy;
  if (sized) {
    notify_size(w, old_cx, old_cy);
    whole_surface_invalid(w);
  }
  if (state != old_state) notify_minmax(w);

  // Showing a window that is already visible, or hiding a hidden one, does nothing here.
  if ((fl & SWP_SHOW) && !(w->style & WS_VISIBLE)) {
    w->style |= WS_VISIBLE;
    // From now on a size alone goes through move_resize with the stored position, no longer
    // through resize.
    t.shell_position = false;
    if (t.surface) d.show(t.surface, true);
    whole_surface_invalid(w);
    // Children are laid out on WM_SIZE: a frame shown for the first time gets one.
    if (!sized) notify_size(w, w->cx, w->cy);
    print_pending_lines(w->anchor);
  } else if ((fl & SWP_HIDE) && (w->style & WS_VISIBLE)) {
    w->style &= ~WS_VISIBLE;
    if (t.surface) d.show(t.surface, false);
  }
  return TRUE;
}

// Records the visible area before the change, so that both the place the window leaves and the
// place it takes are repainted.
BOOL set_child_pos(Window* w, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  Window* top = top_level_of(w);
  const bool was_visible = is_visible(w);
  const pmdrv::Rect before = was_visible ? visible_clip(w) : pmdrv::Rect{0, 0, 0, 0};
  const LONG old_cx = w->cx, old_cy = w->cy;
  if (fl & SWP_MOVE) w->x = x, w->y = y;
  if (fl & SWP_SIZE) w->cx = cx, w->cy = cy;
  if (fl & SWP_ZORDER) {
    if (Window* parent = find_window(w->parent)) {
      auto& siblings = parent->children;
      // Children are stored bottom first, so inserting in front of the handle puts the window just
      // beneath it: with children 1, 2, 3, placing 3 behind 2 gives 1, 3, 2. A handle that is not
      // among the siblings gives the end of the list, which is the top.
      std::erase(siblings, w->hwnd);
      auto it = behind == HWND_BOTTOM ? siblings.begin()
                                      : std::find(siblings.begin(), siblings.end(), behind);
      siblings.insert(it, w->hwnd);
    }
  }
  if (fl & SWP_SHOW) w->style |= WS_VISIBLE;
  if (fl & SWP_HIDE) w->style &= ~WS_VISIBLE;
  if (top && (fl & (SWP_MOVE | SWP_SIZE | SWP_ZORDER | SWP_SHOW | SWP_HIDE))) {
    if (was_visible) invalidate_surface(top, before);
    if (is_visible(w)) invalidate_surface(top, visible_clip(w));
  }
  // Sent last, when position, order and visibility are all in place. The handler may run any code,
  // and the window is not used after it.
  if (w->cx != old_cx || w->cy != old_cy)
    send(w, WM_SIZE, MPFROM2SHORT(old_cx, old_cy), MPFROM2SHORT(w->cx, w->cy));
  return TRUE;
}

}  // namespace

// Positions and sizes are kept in the range of a 16-bit coordinate, which is what a
// WM_SIZE's SHORTs and the X protocol carry: a position plus a size, or a screen
// height minus both, then never overflows, whatever a caller (or a placement file)
// asks for.
constexpr LONG kCoordMax = 32767;

BOOL set_window_pos(Window* w, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  // Callers pass the result of find_window straight in, so an unknown handle ends here as FALSE.
  if (!w) return FALSE;
  // For example, 40000 becomes 32767 and -40000 becomes -32768, the two ends of a SHORT.
  x = std::clamp(x, -kCoordMax - 1, kCoordMax);
  y = std::clamp(y, -kCoordMax - 1, kCoordMax);
  cx = std::clamp(cx, -kCoordMax - 1, kCoordMax);
  cy = std::clamp(cy, -kCoordMax - 1, kCoordMax);
  return w->top ? set_top_level_pos(w, x, y, cx, cy, fl)
                : set_child_pos(w, behind, x, y, cx, cy, fl);
}

// Takes over a geometry and state that the driver reports. It makes no move, resize or state
// request of its own, so a report does not cause another request from here.
void apply_configure(Window* top, const pmdrv::Geometry& g) {
  using pmdrv::WindowState;
  TopLevel& t = *top->top;
  const LONG cx = g.geometry.cx, cy = g.geometry.cy;
  // The driver counts y downwards from the top, PM upwards from the bottom. On a screen 1080 high,
  // a window at y 100 with a height of 300 has its lower edge at 1080 - 400 = 680.
  const LONG x = g.geometry.x, y = screen_height() - (g.geometry.y + cy);
  const LONG old_cx = top->cx, old_cy = top->cy;
  const WindowState old_state = t.state;
  // Only a normal window updates the rectangle to return to; a maximised geometry must not
  // overwrite it.
  if (g.state == WindowState::Normal)
    t.normal_x = x, t.normal_y = y, t.normal_cx = cx, t.normal_cy = cy;
  // The geometry of a minimised window is ignored, so the contents keep their layout and no
  // WM_SIZE is sent.
  if (g.state != WindowState::Minimized) top->x = x, top->y = y, top->cx = cx, top->cy = cy;
  t.state = g.state;
  if (top->cx != old_cx || top->cy != old_cy) {
    notify_size(top, old_cx, old_cy);
    whole_surface_invalid(top);
  }
  if (t.state != old_state) notify_minmax(top);
}

}  // namespace pm

using namespace pm;

BOOL WinQueryWindowRect(HWND hwnd, PRECTL prclDest) {
  Window* w = find_window(hwnd);
  if (!w || !prclDest) return FALSE;
  *prclDest = RECTL{0, 0, w->cx, w->cy};
  return TRUE;
}

BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp) {
  Window* w = find_window(hwnd);
  if (!w || !pswp) return FALSE;
  fill_swp(w, pswp);
  return TRUE;
}

BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  return set_window_pos(find_window(hwnd), hwndInsertBehind, x, y, cx, cy, fl);
}

BOOL WinSetMultWindowPos(HAB, PSWP pswp, ULONG cswp) {
  if (!pswp) return FALSE;
  BOOL ok = TRUE;
  // A failing entry does not stop the others or undo the earlier ones; it only turns the result
  // into FALSE.
  for (ULONG i = 0; i < cswp; ++i) {
    const SWP& s = pswp[i];
    if (!WinSetWindowPos(s.hwnd, s.hwndInsertBehind, s.x, s.y, s.cx, s.cy, s.fl)) ok = FALSE;
  }
  return ok;
}

// Works from any thread. The owner's thread changes the window directly, while any other thread
// posts the change to the owner's queue, and the result then only tells whether it was posted.
BOOL WinShowWindow(HWND hwnd, BOOL fShow) {
  std::shared_ptr<Queue> q = queue_of(hwnd);
  if (!q) return FALSE;
  const ULONG fl = fShow ? SWP_SHOW : SWP_HIDE;
  if (Anchor* a = current_anchor(); a && a->queue == q)
    return set_window_pos(find_window(hwnd), 0, 0, 0, 0, 0, fl);
  QueueEntry entry;
  // Captures the handle and not a pointer, because the window may be gone when the owner runs
  // this; set_window_pos then does nothing.
  entry.work = [hwnd, fl] { set_window_pos(find_window(hwnd), 0, 0, 0, 0, 0, fl); };
  return post_entry(q, std::move(entry), true);
}

LONG WinQuerySysValue(HWND, LONG iSysValue) {
  switch (iSysValue) {
    case SV_CXSCREEN:
      return screen_width();
    case SV_CYSCREEN:
      return screen_height();
    case SV_CXBORDER:
    case SV_CYBORDER:
      return 1;
    case SV_CXDLGFRAME:
    case SV_CYDLGFRAME:
      return 3;
    case SV_CXICON:
    case SV_CYICON:
      return 32;
    case SV_CYTITLEBAR:
      return 20;
    default:
      return 0;
  }
}
