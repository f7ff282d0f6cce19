// X events become driver events. Exposures of one surface are merged into one area and
// configuration changes into one report, held back until the display's queue has been
// read or an input event must keep its place after them.
#include "platform/pm/x11/x11_internal.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>

namespace pmdrv::x11 {
namespace {

// Drains Xlib's queue into driver events that wait in the connection's ready queue. next_event()
// hands these out one at a time and calls read_display() only when none are left; translate() then
// finds the surface of each X event and either queues an input event or sets a pending mark on the
// surface. release_merged() turns the marks into events. The window-to-surface lookup uses one
// Xlib context for the whole process, so a surface must be remembered before its events are read
// and forgotten before it is freed.
XContext surface_context() {
  static const XContext context = XUniqueContext();
  return context;
}

// Null for a window with no saved surface, such as one destroyed while its events were still in
// the queue; translate() drops those.
X11Surface* surface_of(X11Connection* c, ::Window w) {
  XPointer found = nullptr;
  if (XFindContext(c->dpy, w, surface_context(), &found) != 0) return nullptr;
  return reinterpret_cast<X11Surface*>(found);
}

Event event_for(X11Surface* s, EventType type) {
  Event e{};
  e.type = type;
  e.surface = handle(s);
  e.user = s->user;
  return e;
}

// The smallest rectangle holding both, including any gap between them: {0,0,10,10} and
// {20,5,10,10} give {0,0,30,15}.
Rect unite(const Rect& a, const Rect& b) {
  int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  int x1 = std::max(a.x + a.cx, b.x + b.cx), y1 = std::max(a.y + a.cy, b.y + b.cy);
  return {x0, y0, x1 - x0, y1 - y0};
}

bool same(const Geometry& a, const Geometry& b) {
  return a.geometry.x == b.geometry.x && a.geometry.y == b.geometry.y &&
         a.geometry.cx == b.geometry.cx && a.geometry.cy == b.geometry.cy && a.state == b.state &&
         a.visible == b.visible;
}

// The merged events go out configuration first, so that an exposure is drawn at the
// new size.
void release_merged(X11Connection* c) {
  for (X11Surface* s : c->surfaces) {
    if (s->configure_pending) {
      s->configure_pending = false;
      // Asks the server for the present geometry instead of using the event's, so several changes
      // in a row yield one report. If the server cannot answer, query() returns the last report,
      // and the comparison below then sends nothing.
      Geometry now = query(s);
      // Keeps a state chosen by the user through the window manager, so that the next show() after
      // a hide restores it.
      if (s->shown) s->wanted_state = now.state;
      if (!same(now, s->reported)) {
        s->reported = now;
        Event e = event_for(s, EventType::Configure);
        e.geometry = now;
        c->ready.push_back(e);
      }
    }
    if (s->expose_pending) {
      // Only the mark is cleared; the old area may stay, because the next exposure overwrites it
      // while the mark is off.
      s->expose_pending = false;
      Event e = event_for(s, kExposeEvent);
      e.area = s->expose_area;
      c->ready.push_back(e);
    }
  }
}

void push_input(X11Connection* c, const Event& e) {
  release_merged(c);
  c->ready.push_back(e);
}

// Keypad keys count as navigation only without Num Lock; with it, their digit keysyms reach the
// default and translate_key() makes characters of them.
Key key_of(KeySym sym) {
  switch (sym) {
    case XK_Return:
    case XK_KP_Enter:
      return Key::Enter;
    case XK_Escape:
      return Key::Escape;
    case XK_space:
      return Key::Space;
    case XK_Tab:
    case XK_ISO_Left_Tab:
      return Key::Tab;
    case XK_Up:
    case XK_KP_Up:
      return Key::Up;
    case XK_Down:
    case XK_KP_Down:
      return Key::Down;
    case XK_Left:
    case XK_KP_Left:
      return Key::Left;
    case XK_Right:
    case XK_KP_Right:
      return Key::Right;
    case XK_Prior:
    case XK_KP_Prior:
      return Key::PageUp;
    case XK_Next:
    case XK_KP_Next:
      return Key::PageDown;
    case XK_Home:
    case XK_KP_Home:
      return Key::Home;
    case XK_End:
    case XK_KP_End:
      return Key::End;
    default:
      return kNoKey;
  }
}

void translate_key(X11Connection* c, X11Surface* s, XKeyEvent& xk) {
  char buffer[8];
  KeySym sym = NoSymbol;
  int n = XLookupString(&xk, buffer, sizeof buffer, &sym, nullptr);
  Event e = event_for(s, EventType::Key);
  e.key = key_of(sym);
  // A named key wins over its character: Return also yields one byte but stays Key::Enter.
  // Backspace has no name here and arrives as Char with code 8.
  if (e.key == kNoKey && n == 1) {
    e.key = Key::Char;
    e.ch = buffer[0];
  }
  // Keys with neither a name nor a single byte, such as Shift alone, are dropped without releasing
  // the merged events.
  if (e.key == kNoKey) return;
  e.key_up = xk.type == KeyRelease;
  push_input(c, e);
}

void translate_button(X11Connection* c, X11Surface* s, const XButtonEvent& xb) {
  Event e = event_for(s, EventType::ButtonDown);
  e.x = xb.x;
  e.y = xb.y;
  if (xb.button >= Button1 && xb.button <= Button3) {
    e.type = xb.type == ButtonPress ? EventType::ButtonDown : EventType::ButtonUp;
    e.button = static_cast<int>(xb.button);
  } else if (xb.button >= Button4 && xb.button <= 7) {
    if (xb.type != ButtonPress) return;  // a wheel notch is one press and its release
    e.type = EventType::Wheel;
    // Buttons 4 and 6 count as +1, 5 and 7 as -1. Button 5 with Shift held therefore gives delta
    // -1 with horizontal set.
    e.delta = (xb.button == Button4 || xb.button == 6) ? 1 : -1;
    e.horizontal = xb.button >= 6 || (xb.state & ShiftMask);
  } else {
    return;
  }
  push_input(c, e);
}

void translate(X11Connection* c, XEvent& xe) {
  X11Surface* s = surface_of(c, xe.xany.window);
  if (!s) return;
  switch (xe.type) {
    case Expose: {
      Rect area{xe.xexpose.x, xe.xexpose.y, xe.xexpose.width, xe.xexpose.height};
      s->expose_area = s->expose_pending ? unite(s->expose_area, area) : area;
      s->expose_pending = true;
      break;
    }
    case ConfigureNotify:
      // The buffer changes size now, while the report waits for release_merged(), so drawing done
      // in answer to the report already has room.
      resize_buffer(s, xe.xconfigure.width, xe.xconfigure.height);
      s->configure_pending = true;
      break;
    case MapNotify:
    case UnmapNotify:
      s->configure_pending = true;
      break;
    case PropertyNotify:
      // These are the two properties from which query() derives the state; changes to others are
      // ignored.
      if (xe.xproperty.atom == c->atoms[kNetWmState] || xe.xproperty.atom == c->atoms[kWmState])
        s->configure_pending = true;
      break;
    case ClientMessage:
      if (xe.xclient.message_type == c->atoms[kWmProtocols] &&
          static_cast<Atom>(xe.xclient.data.l[0]) == c->atoms[kWmDeleteWindow])
        push_input(c, event_for(s, EventType::Close));
      break;
    case ButtonPress:
    case ButtonRelease:
      translate_button(c, s, xe.xbutton);
      break;
    case KeyPress:
    case KeyRelease:
      translate_key(c, s, xe.xkey);
      break;
    case FocusIn:
    case FocusOut:
      // Only the focus of the top-level window itself counts, not the pointer's
      // wanderings or the grabs of a window manager's move.
      if (xe.xfocus.detail == NotifyInferior || xe.xfocus.detail == NotifyPointer ||
          xe.xfocus.mode == NotifyGrab || xe.xfocus.mode == NotifyUngrab)
        break;
      push_input(c, event_for(s, xe.type == FocusIn ? kFocusInEvent : kFocusOutEvent));
      break;
    default:
      break;
  }
}

void read_display(X11Connection* c) {
  // XPending also flushes pending requests and does not block, and XNextEvent is called only when
  // an event is there.
  while (XPending(c->dpy)) {
    XEvent xe;
    XNextEvent(c->dpy, &xe);
    translate(c, xe);
  }
  release_merged(c);
}

}  // namespace

void remember_surface(X11Surface* s) {
  XSaveContext(s->conn->dpy, s->window, surface_context(), reinterpret_cast<XPointer>(s));
}

// Must run while the surface still exists: queued events carry its handle and would otherwise
// reach the model with a dangling pointer.
void forget_surface(X11Surface* s) {
  XDeleteContext(s->conn->dpy, s->window, surface_context());
  auto& ready = s->conn->ready;
  ready.erase(std::remove_if(ready.begin(), ready.end(),
                             [s](const Event& e) { return e.surface == handle(s); }),
              ready.end());
}

bool next_event(X11Connection* c, Event* out, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so X events that produce no driver event do not restart the timeout.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    if (c->ready.empty()) read_display(c);
    if (!c->ready.empty()) {
      *out = c->ready.front();
      c->ready.pop_front();
      return true;
    }
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      // Rounded up: with 0.4 ms left the wait is 1 ms, where rounding down would spin with zero
      // waits until the deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    // Input ends the wait but may translate to nothing; the loop then waits again for the time
    // that remains.
    if (!wait_for_input(c, wait_ms)) return false;
  }
}

}  // namespace pmdrv::x11
