// The X11 driver's own records, shared by its files. The model sees only the opaque
// pmdrv::Connection, Surface and Font; these records stand behind them. They have
// names of their own so that the text driver's records never collide with them.
#pragma once

#include <deque>
#include <vector>

#include "platform/pm/driver.h"

namespace pmdrv::x11 {

// Xlib defines Expose, FocusIn, FocusOut and None as macros; the driver's values of
// those names are reached through these.
constexpr EventType kExposeEvent = EventType::Expose;
constexpr EventType kFocusInEvent = EventType::FocusIn;
constexpr EventType kFocusOutEvent = EventType::FocusOut;
constexpr Key kNoKey = Key::None;

}  // namespace pmdrv::x11

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/Xft/Xft.h>

namespace pmdrv::x11 {

enum AtomId {
  kWmProtocols,
  kWmDeleteWindow,
  kWmState,
  kUtf8String,
  kNetWmName,
  kNetWmPid,
  kNetWmIcon,
  kNetWmState,
  kNetWmStateMaximizedVert,
  kNetWmStateMaximizedHorz,
  kNetWmStateHidden,
  kNetWmStateSkipTaskbar,
  kNetWmStateSkipPager,
  kNetWmStateModal,
  kNetWmStateAbove,
  kNetWmWindowType,
  kNetWmWindowTypeNormal,
  kNetWmWindowTypeDialog,
  kMotifWmHints,
  kAtomCount
};

struct X11Surface;

struct X11Connection {
  ::Display* dpy = nullptr;
  int screen = 0;
  ::Window root = 0;
  Visual* visual = nullptr;
  Colormap colormap = 0;
  int depth = 0;
  int wake_fd = -1;
  double dpi = 96;
  Atom atoms[kAtomCount] = {};
  std::vector<X11Surface*> surfaces;
  std::deque<Event> ready;  // translated, not yet handed to the model
};

struct X11Surface {
  X11Connection* conn = nullptr;
  ::Window window = 0;
  void* user = nullptr;
  Decoration decoration = Decoration::Frame;
  std::vector<Atom> fixed_states;  // _NET_WM_STATE entries that never change
  bool resizable = true;

  // What show() and set_state() asked for, or the window manager last reported; the
  // truth while the window is withdrawn.
  bool shown = false;
  WindowState wanted_state = WindowState::Normal;

  // Back buffer: the window's background pixmap.
  Pixmap buffer = 0;
  int buffer_cx = 0, buffer_cy = 0;
  XftDraw* draw = nullptr;
  GC gc = nullptr;

  // Events merged until the display's queue has been read.
  bool expose_pending = false;
  Rect expose_area{};
  bool configure_pending = false;
  Geometry reported{};  // the last geometry handed to the model
};

struct X11Font {
  X11Connection* conn = nullptr;
  XftFont* xft = nullptr;
  FontMetrics metrics{};
};

inline X11Connection* impl(Connection* c) {
  return reinterpret_cast<X11Connection*>(c);
}
inline X11Surface* impl(Surface* s) {
  return reinterpret_cast<X11Surface*>(s);
}
inline X11Font* impl(Font* f) {
  return reinterpret_cast<X11Font*>(f);
}
inline Connection* handle(X11Connection* c) {
  return reinterpret_cast<Connection*>(c);
}
inline Surface* handle(X11Surface* s) {
  return reinterpret_cast<Surface*>(s);
}
inline Font* handle(X11Font* f) {
  return reinterpret_cast<Font*>(f);
}

// Connection (x11_connection.cpp)
X11Connection* open_connection();
void close_connection(X11Connection* c);
void wake(X11Connection* c);
bool wait_for_input(X11Connection* c, int timeout_ms);  // false when woken or timed out
void bell(X11Connection* c);

// Events (x11_events.cpp)
bool next_event(X11Connection* c, Event* out, int timeout_ms);
void remember_surface(X11Surface* s);  // events of its window find it
void forget_surface(X11Surface* s);    // and its undelivered events are dropped

// Surfaces and their window-manager properties (x11_surface.cpp)
X11Surface* create_surface(X11Connection* c, const TopLevelSpec& wanted);
void destroy_surface(X11Surface* s);
void set_title(X11Surface* s, const char* title);

// Placement and state (x11_placement.cpp)
// Normal hints for the window at g; with program_position the window manager keeps g.
void fill_size_hints(X11Surface* s, const Rect& g, bool program_position, XSizeHints* h);
// _NET_WM_STATE of a withdrawn window, which the window manager reads when it maps it.
void write_net_wm_state(X11Surface* s, bool maximized);
void show(X11Surface* s, bool visible);
void set_state(X11Surface* s, WindowState state);
void move_resize(X11Surface* s, const Rect& r);
Geometry query(X11Surface* s);

// Back buffer and drawing (x11_drawing.cpp)
void create_buffer(X11Surface* s, int cx, int cy);
void resize_buffer(X11Surface* s, int cx, int cy);
void destroy_buffer(X11Surface* s);
void fill(X11Surface* s, const Rect& r, Rgb colour, const Rect& clip);
void line(X11Surface* s, int x0, int y0, int x1, int y1, Rgb colour, const Rect& clip);
void text(X11Surface* s, X11Font* f, int x, int baseline, const char* str, int len, Rgb colour,
          const Rect& clip);
void icon(X11Surface* s, int x, int y, const uint32_t* argb, int cx, int cy, const Rect& clip);
void present(X11Surface* s, const Rect& r);

// Fonts (x11_fonts.cpp)
X11Font* open_font(X11Connection* c, const char* face, int points);
void close_font(X11Font* f);
int text_width(X11Font* f, const char* s, int len);

}  // namespace pmdrv::x11
