// What a driver reports, as the model's messages: Expose invalidates, Configure
// resizes, the window manager's close becomes WM_CLOSE, and the mouse and keyboard
// reach the window under the pointer or the one with the focus.
#include "platform/pm/model.h"

namespace pm {

namespace {

// The deepest visible window at a surface point, the top of the z-order first.
Window* window_at(Window* w, int x, int y) {
  // With no visible child at the point, w itself is returned untested, so the caller always gets a
  // window. A hidden child takes its whole subtree out of the search.
  for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
    Window* c = find_window(*it);
    if (c && (c->style & WS_VISIBLE) && contains(surface_rect(c), x, y)) return window_at(c, x, y);
  }
  return w;
}

// Turns a surface point, with y counted down from the top, into the window's own coordinates, with
// y counted up from its bottom. In a surface 100 high, a window with origin (10, 20) sees the
// point (15, 30) as (5, 50).
MPARAM window_point(Window* w, int x, int y) {
  POINTL o = origin_in_top(w);
  Window* top = top_level_of(w);
  return MPFROM2SHORT(x - o.x, top->cy - y - o.y);
}

USHORT virtual_key(pmdrv::Key key) {
  switch (key) {
    case pmdrv::Key::Enter:
      return VK_ENTER;
    case pmdrv::Key::Escape:
      return VK_ESC;
    case pmdrv::Key::Space:
      return VK_SPACE;
    case pmdrv::Key::Up:
      return VK_UP;
    case pmdrv::Key::Down:
      return VK_DOWN;
    case pmdrv::Key::Left:
      return VK_LEFT;
    case pmdrv::Key::Right:
      return VK_RIGHT;
    case pmdrv::Key::PageUp:
      return VK_PAGEUP;
    case pmdrv::Key::PageDown:
      return VK_PAGEDOWN;
    case pmdrv::Key::Home:
      return VK_HOME;
    case pmdrv::Key::End:
      return VK_END;
    default:
      return 0;
  }
}

// An anchor has one focus for all its windows, so it counts here only if it lies inside this
// top-level window. Otherwise the key goes to the client, or to the top-level window itself when
// there is none.
Window* focus_in(Window* top) {
  Window* f = find_window(top->anchor ? top->anchor->focus : 0);
  if (f && top_level_of(f) == top) return f;
  Window* client = find_window(top->top->client);
  return client ? client : top;
}

void key(Window* top, const pmdrv::Event& ev) {
  USHORT vk = virtual_key(ev.key);
  // A press of a key that is neither a character nor known to virtual_key leaves no flag and is
  // dropped below; its release still has KC_KEYUP and is sent.
  USHORT flags = (vk ? KC_VIRTUALKEY : 0) | (ev.key == pmdrv::Key::Char ? KC_CHAR : 0) |
                 (ev.key_up ? KC_KEYUP : 0);
  USHORT ch = ev.key == pmdrv::Key::Char ? static_cast<unsigned char>(ev.ch) : 0;
  if (!flags) return;
  send(focus_in(top), WM_CHAR, MPFROMSHORT(flags), MPFROM2SHORT(ch, vk));
}

void close(Window* top) {
  if (top->style & WS_DISABLED) return;  // a modal box holds it
  // The message is posted, so it waits behind those already queued instead of running inside the
  // event.
  HWND target = top->top->client ? top->top->client : top->hwnd;
  WinPostMsg(target, WM_CLOSE, MPVOID, MPVOID);
}

}  // namespace

void translate_event(const pmdrv::Event& ev) {
  // The driver hands back the window handle given at creation, not a pointer, so an event for a
  // window that no longer exists ends at the lookup.
  Window* top = find_window(static_cast<HWND>(reinterpret_cast<uintptr_t>(ev.user)));
  if (!top || !top->top || top->anchor != current_anchor()) return;
  switch (ev.type) {
    case pmdrv::EventType::Expose:
      invalidate_surface(top, ev.area);
      break;
    case pmdrv::EventType::Configure:
      apply_configure(top, ev.geometry);
      break;
    case pmdrv::EventType::Close:
      close(top);
      break;
    case pmdrv::EventType::ButtonDown:
    case pmdrv::EventType::ButtonUp: {
      if (ev.button != 1 || (top->style & WS_DISABLED)) break;
      Window* w = window_at(top, ev.x, ev.y);
      bool down = ev.type == pmdrv::EventType::ButtonDown;
      if (down && top->anchor) top->anchor->focus = w->hwnd;
      send(w, down ? WM_BUTTON1DOWN : WM_BUTTON1UP, window_point(w, ev.x, ev.y), MPVOID);
      break;
    }
    case pmdrv::EventType::Wheel: {
      if (top->style & WS_DISABLED) break;
      Window* w = window_at(top, ev.x, ev.y);
      USHORT command = ev.delta > 0 ? SB_LINEUP : SB_LINEDOWN;
      // Three lines a notch.
      for (int i = 0; i < 3; ++i)
        send(w, ev.horizontal ? WM_HSCROLL : WM_VSCROLL, MPVOID, MPFROM2SHORT(0, command));
      break;
    }
    case pmdrv::EventType::Key:
      if (!(top->style & WS_DISABLED)) key(top, ev);
      break;
    case pmdrv::EventType::FocusIn:
    case pmdrv::EventType::FocusOut:
      break;
  }
}

}  // namespace pm
