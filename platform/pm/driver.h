// The one boundary between the window model and a display. The model keeps every
// window, message, control and presentation parameter; a driver only shows top-level
// windows (frames, dialogs, message boxes), draws into them, and reports what the
// user and the window manager did. Child windows are the model's alone: it draws them
// into their top-level window's surface.
//
// Driver coordinates: pixels, origin at the top left, y growing downwards; a
// surface's own coordinates for drawing, the screen's for window geometry. The model
// converts to and from its own (origin at the bottom left).
#pragma once

#include <cstdint>

namespace pmdrv {

using Rgb = uint32_t;  // 0xRRGGBB

struct Rect {
  int x, y, cx, cy;
};

struct Connection;  // one per anchor block (thread)
struct Surface;     // one per top-level window
struct Font;

enum class WindowState { Normal, Minimized, Maximized };

enum class Decoration {
  Frame,       // title bar, system menu, size border, min/max buttons as the flags say
  Dialog,      // a border only, no title bar; not in the task list
  MessageBox,  // a title bar and a close button; fixed size; modal for its owner
};

struct TopLevelSpec {
  Decoration decoration;
  const char* title;
  Rect geometry;        // screen coordinates of the window itself (decorations outside)
  bool shell_position;  // the driver / window manager chooses the position
  bool title_bar, sys_menu, size_border, min_button, max_button, task_list;
  const uint32_t* icon_argb;  // icon_cx * icon_cy pixels, 0xAARRGGBB, or null
  int icon_cx, icon_cy;
  Surface* owner;  // transient for this window, or null
  void* user;      // handed back in every event of this surface
};

// What the surface is now, as the window manager last reported it. While minimised
// or maximised, geometry is what the server shows (the model remembers the normal
// rectangle itself).
struct Geometry {
  Rect geometry;
  WindowState state;
  bool visible;
};

enum class Key {
  None,
  Enter,
  Escape,
  Space,
  Tab,
  Up,
  Down,
  Left,
  Right,
  PageUp,
  PageDown,
  Home,
  End,
  Char
};

enum class EventType {
  Expose,      // area (surface coordinates) must be drawn again: the model invalidates
  Configure,   // geometry and/or state changed (from the window manager or the user)
  Close,       // the window manager's close button
  ButtonDown,  // x, y in surface coordinates; button 1 left, 2 middle, 3 right
  ButtonUp,
  Wheel,  // x, y; delta +1 up / -1 down per notch; horizontal true for shift/tilt
  Key,    // key, ch for Key::Char, key_up
  FocusIn,
  FocusOut,
};

struct Event {
  EventType type;
  Surface* surface;
  void* user;         // from TopLevelSpec::user
  Rect area;          // Expose
  Geometry geometry;  // Configure
  int x, y, button, delta;
  bool horizontal;
  Key key;
  char ch;
  bool key_up;
};

struct FontMetrics {
  int ascent, descent;  // pixels above and below the baseline
  int height;           // ascent + descent: the line height
  int ave_char_width;
  int max_char_width;
  int x_height;
  int em_height;
  char face[32];  // the face actually used
};

struct Driver {
  const char* name;

  // One connection per anchor block; null when the display cannot be used.
  Connection* (*open)();
  void (*close)(Connection*);
  int (*screen_width)(Connection*);
  int (*screen_height)(Connection*);

  Surface* (*create)(Connection*, const TopLevelSpec&);
  void (*destroy)(Surface*);
  void (*set_title)(Surface*, const char* title);
  void (*show)(Surface*, bool visible);      // maps without taking the focus from others
  void (*set_state)(Surface*, WindowState);  // works on hidden and on shown windows
  void (*move_resize)(Surface*, const Rect& screen_geometry);
  // The size alone, of a window never shown nor moved: the window manager places it.
  void (*resize)(Surface*, int cx, int cy);
  Geometry (*query)(Surface*);

  // Waits up to timeout_ms (-1: without limit) for the next event; false on timeout
  // or when woken. Events already read from the display are returned first.
  bool (*next_event)(Connection*, Event* out, int timeout_ms);
  // Any thread: makes a waiting next_event return.
  void (*wake)(Connection*);

  // Drawing goes to the surface's back buffer, clipped to `clip`; present() shows it.
  void (*fill)(Surface*, const Rect& r, Rgb colour, const Rect& clip);
  void (*line)(Surface*, int x0, int y0, int x1, int y1, Rgb colour, const Rect& clip);
  void (*text)(Surface*, Font*, int x, int baseline, const char* s, int len, Rgb colour,
               const Rect& clip);
  void (*icon)(Surface*, int x, int y, const uint32_t* argb, int cx, int cy, const Rect& clip);
  // Shows the back buffer; the server keeps showing it (as the window's background)
  // even while the owning thread does not read its events.
  void (*present)(Surface*, const Rect& r);

  // face: an old face name ("Helv", "Tms Rmn", "System Proportional", "Courier")
  // or a fontconfig family; points: the nominal size.
  Font* (*open_font)(Connection*, const char* face, int points);
  void (*close_font)(Font*);
  void (*font_metrics)(Font*, FontMetrics* out);
  int (*text_width)(Font*, const char* s, int len);

  void (*bell)(Connection*);

  // Text presentation only (null in the X11 driver): a message box as one line on
  // standard error. (List box lines reach standard output with either driver.)
  void (*message_box)(Connection*, const char* text, const char* caption);
};

// The drivers. x11_driver().open() returns null when no X display can be opened.
// x11_driver() is in the display module (tavro-x11.so) and in the programs that link
// the X11 driver in; everything else asks for it through load_x11_driver().
const Driver& x11_driver();
const Driver& text_driver();

// The X11 driver when a display is named (DISPLAY set and not empty): the one linked
// in, or else the display module's, loaded on the first call. Null without a display,
// or when the module cannot be loaded (after one line on standard error saying why).
const Driver* load_x11_driver();

// The display module's one exported symbol: a function returning its driver table.
using ModuleEntry = const Driver* (*)();
inline constexpr const char kModuleEntry[] = "tavro_x11_driver";

}  // namespace pmdrv
