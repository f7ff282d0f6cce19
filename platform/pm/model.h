// The window model's private records and the helpers its parts share. Every window,
// queue and anchor block lives here; a driver only sees top-level surfaces.
#pragma once

#include "platform/pm.h"
#include "platform/pm/driver.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pm {

struct Anchor;

// A queue entry: a posted message, or an operation carried from another thread to
// the window's owner (run in posting order when the owner reads its queue).
struct QueueEntry {
  QMSG msg{};
  std::function<void()> work;
};

struct Queue {
  HMQ hmq = 0;
  Anchor* anchor = nullptr;
  size_t capacity = 0;
  std::mutex mutex;
  std::deque<QueueEntry> entries;
};

struct Anchor {
  HAB hab = 0;
  std::thread::id thread;
  pmdrv::Connection* connection = nullptr;
  std::shared_ptr<Queue> queue;
  std::map<std::string, pmdrv::Font*> fonts;  // by "points.Face"
  std::vector<HWND> list_boxes;               // whose lines the text presentation prints
  HWND focus = 0;
};

// Data of the standard controls; each control keeps its own derived record.
struct ControlState {
  virtual ~ControlState() = default;
};

// What only windows with a surface of their own (frames, dialogs, message boxes) have.
struct TopLevel {
  pmdrv::Surface* surface = nullptr;
  std::optional<pmdrv::Rect> invalid;  // surface coordinates
  pmdrv::WindowState state = pmdrv::WindowState::Normal;
  LONG normal_x = 0, normal_y = 0, normal_cx = 0, normal_cy = 0;  // the restored rectangle
  bool shell_position = false;  // the window manager places it: never moved, never shown
  HWND client = 0;
  bool dialog = false;
  ULONG dialog_result = 0;
  bool dismissed = false;
};

struct Window {
  HWND hwnd = 0, parent = 0, owner = 0;
  ULONG id = 0, style = 0;
  std::string class_name;
  PFNWP proc = nullptr;
  std::string text;
  LONG x = 0, y = 0, cx = 0, cy = 0;  // in the parent, origin at its bottom left
  std::vector<HWND> children;         // bottom of the z-order first
  Anchor* anchor = nullptr;
  std::shared_ptr<Queue> queue;
  std::map<ULONG, std::vector<BYTE>> pres_params;
  std::unique_ptr<ControlState> control;
  std::unique_ptr<TopLevel> top;
  std::optional<pmdrv::Rect> painting;  // the clip while its WM_PAINT runs
};

// ---- Anchor blocks (anchor.cpp) --------------------------------------------------
const pmdrv::Driver& driver();
Anchor* current_anchor();             // of the calling thread, or null
pmdrv::Connection* any_connection();  // for calls from threads without an anchor
int screen_width();
int screen_height();

// ---- Window table (window_table.cpp) ------------------------------------------------
Window* find_window(HWND hwnd);              // null for special and unknown handles
std::shared_ptr<Queue> queue_of(HWND hwnd);  // safe from any thread
std::vector<HWND> top_levels();              // every window with a surface
std::vector<HWND> frame_clients();           // clients of frame windows; any thread
HWND create_window(HWND parent, PCSZ cls, PCSZ text, ULONG style, LONG x, LONG y, LONG cx, LONG cy,
                   HWND owner, HWND behind, ULONG id, PVOID ctl_data,
                   std::unique_ptr<TopLevel> top);
Window* top_level_of(Window* w);
bool is_visible(const Window* w);  // shown, and every parent too
POINTL origin_in_top(Window* w);   // lower-left corner in its top-level window

// ---- Messages (message_queue.cpp, driver_events.cpp) ------------------------------------
MRESULT send(Window* w, ULONG msg, MPARAM mp1, MPARAM mp2);
bool post_entry(const std::shared_ptr<Queue>& q, QueueEntry entry, bool force);
void translate_event(const pmdrv::Event& ev);
// Reads the next message for the calling thread's queue, as WinGetMsg does.
bool get_message(Anchor* a, QMSG* out);

// ---- Geometry (geometry.cpp) -------------------------------------------------------------
pmdrv::Rect intersect(const pmdrv::Rect& a, const pmdrv::Rect& b);
pmdrv::Rect unite(const pmdrv::Rect& a, const pmdrv::Rect& b);
bool is_empty(const pmdrv::Rect& r);
bool contains(const pmdrv::Rect& r, int x, int y);
pmdrv::Rect surface_rect(Window* w, const RECTL& r);        // window coordinates → surface
pmdrv::Rect surface_rect(Window* w);                        // the whole window
pmdrv::Rect visible_clip(Window* w);                        // the window within its parents
pmdrv::Rect screen_rect(LONG x, LONG y, LONG cx, LONG cy);  // PM screen → driver screen

// ---- Placement (placement.cpp) ------------------------------------------------------------
BOOL set_window_pos(Window* w, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
void apply_configure(Window* top, const pmdrv::Geometry& g);

// ---- Painting (paint.cpp) ---------------------------------------------------------------------
void invalidate(Window* w, const RECTL* r);
void invalidate_surface(Window* top, const pmdrv::Rect& r);
bool paint_invalid(Anchor* a);  // true when something was painted
void paint_now(Window* top);

// A presentation space; `capture` keeps what WinDrawText writes instead of drawing it.
struct Capture {
  std::string text;
  pmdrv::Rgb colour = 0;
  bool drawn = false;
};
HPS create_ps(Window* w, const pmdrv::Rect& clip, Capture* capture);
void destroy_ps(HPS hps);

// ---- Presentation parameters and colours (pres_params.cpp) --------------------------------------
pmdrv::Rgb foreground_of(Window* w);
pmdrv::Rgb background_of(Window* w);
pmdrv::Rgb colour_of(Window* w, LONG index, bool background);
pmdrv::Font* font_of(Window* w);
std::string font_name_of(Window* w);  // "points.Face"
pmdrv::Font* system_font(Anchor* a);
pmdrv::FontMetrics metrics_of(pmdrv::Font* f);

// ---- Resources (icons.cpp)
// ------------------------------------------------------------------------
const ICONDEF* find_icon(ULONG id);
std::vector<uint32_t> icon_pixels(const ICONDEF& icon);

// ---- Controls
// -----------------------------------------------------------------------------------------
MRESULT frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT static_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT list_box_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT button_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void print_pending_lines(Anchor* a);
void print_pending_lines(Window* list_box);

// Scroll commands in the high 16 bits of WM_VSCROLL / WM_HSCROLL's second parameter.
constexpr USHORT SB_LINEUP = 1, SB_LINEDOWN = 2, SB_PAGEUP = 3, SB_PAGEDOWN = 4;
constexpr USHORT SB_LINELEFT = SB_LINEUP, SB_LINERIGHT = SB_LINEDOWN;
constexpr USHORT SB_PAGELEFT = SB_PAGEUP, SB_PAGERIGHT = SB_PAGEDOWN;
constexpr ULONG FID_CLIENT = 0x8008;
constexpr ULONG DID_OK = 1, DID_CANCEL = 2;

}  // namespace pm
