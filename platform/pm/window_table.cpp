// The window table and the window tree: handles, classes, creation and destruction,
// parents, owners, ids and texts.
#include "platform/pm/model.h"
#include "platform/immortal.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace pm {

namespace {

// Guards the window map, the class map and the handle counter, and is held while windows are
// linked into or erased from their parent's child list. It is not recursive, so find_window, send
// and destroy_tree must be called without it.
std::mutex table_mutex;
// Never destroyed: see platform/immortal.h.
std::unordered_map<HWND, std::unique_ptr<Window>>& windows =
    platform::Immortal<std::unordered_map<HWND, std::unique_ptr<Window>>>();
std::map<std::string, PFNWP>& classes = platform::Immortal<std::map<std::string, PFNWP>>();
HWND next_hwnd = 0x100;  // below are the special windows

// The four built-in names are compared first, so a registered class cannot replace them. An
// unknown name gives null, which create_window turns into handle 0.
PFNWP class_proc(const std::string& name) {
  if (name == WC_FRAME) return frame_proc;
  if (name == WC_STATIC) return static_proc;
  if (name == WC_LISTBOX) return list_box_proc;
  if (name == WC_BUTTON) return button_proc;
  std::lock_guard lock(table_mutex);
  auto it = classes.find(name);
  return it == classes.end() ? nullptr : it->second;
}

// Siblings are kept from bottom to top, and inserting before a handle puts the window just beneath
// it: with {A, B, C} and behind = B the list becomes {A, new, B, C}. A handle that is not in the
// list puts the window on top.
void insert_in_z_order(std::vector<HWND>& siblings, HWND hwnd, HWND behind) {
  if (behind == HWND_BOTTOM) {
    siblings.insert(siblings.begin(), hwnd);
    return;
  }
  auto it = std::find(siblings.begin(), siblings.end(), behind);
  siblings.insert(it == siblings.end() ? siblings.end() : it, hwnd);
}

void destroy_tree(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w) return;
  send(w, WM_DESTROY, MPVOID, MPVOID);
  // Iterates over a copy, because each child erases itself from this list as it goes.
  for (HWND child : std::vector<HWND>(w->children)) destroy_tree(child);
  // The window procedures called above may have destroyed this window too, so it is looked up
  // again.
  if ((w = find_window(hwnd)) == nullptr) return;
  if (w->top && w->top->surface) driver().destroy(w->top->surface);
  if (Anchor* a = w->anchor) {
    std::erase(a->list_boxes, hwnd);
    if (a->focus == hwnd) a->focus = 0;
  }
  // Declared before the lock so that it is destroyed after it: the Window's destructor runs with
  // the mutex released.
  std::unique_ptr<Window> gone;
  std::lock_guard lock(table_mutex);
  // The count comes first because operator[] would add an empty entry for a parent that is not in
  // the table, such as the desktop.
  if (Window* parent = windows.count(w->parent) ? windows[w->parent].get() : nullptr)
    std::erase(parent->children, hwnd);
  auto it = windows.find(hwnd);
  gone = std::move(it->second);
  windows.erase(it);
}

}  // namespace

// The lock covers only the lookup. The table keeps ownership, so the pointer is good only until
// destroy_tree removes the window; look it up again after sending a message.
Window* find_window(HWND hwnd) {
  std::lock_guard lock(table_mutex);
  auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : it->second.get();
}

// The shared pointer is copied under the lock, so the queue outlives a window that is destroyed
// meanwhile.
std::shared_ptr<Queue> queue_of(HWND hwnd) {
  std::lock_guard lock(table_mutex);
  auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : it->second->queue;
}

std::vector<HWND> top_levels() {
  std::vector<HWND> out;
  std::lock_guard lock(table_mutex);
  for (auto& [hwnd, w] : windows)
    if (w->top) out.push_back(hwnd);
  // Handles are given out in rising order, so sorting turns the map's arbitrary order into
  // creation order.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<HWND> frame_clients() {
  std::vector<HWND> out;
  std::lock_guard lock(table_mutex);
  for (auto& [hwnd, w] : windows)
    if (w->top && !w->top->dialog && w->top->client) out.push_back(w->top->client);
  return out;
}

HWND create_window(HWND parent, PCSZ cls, PCSZ text, ULONG style, LONG x, LONG y, LONG cx, LONG cy,
                   HWND owner, HWND behind, ULONG id, PVOID ctl_data,
                   std::unique_ptr<TopLevel> top) {
  Anchor* a = current_anchor();
  if (!a || !a->queue || !cls) return 0;
  PFNWP proc = class_proc(cls);
  if (!proc) return 0;
  Window* parent_window = find_window(parent);
  if (parent != HWND_DESKTOP && parent != HWND_OBJECT && !parent_window) return 0;

  auto w = std::make_unique<Window>();
  w->parent = parent;
  w->owner = owner;
  w->id = id;
  w->style = style;
  w->class_name = cls;
  w->proc = proc;
  w->text = text ? text : "";
  w->x = x, w->y = y, w->cx = cx, w->cy = cy;
  w->anchor = a;
  w->queue = a->queue;
  w->top = std::move(top);
  Window* raw = w.get();
  HWND hwnd;
  {
    std::lock_guard lock(table_mutex);
    hwnd = next_hwnd++;
    w->hwnd = hwnd;
    windows[hwnd] = std::move(w);
    // Desktop and object parents have no Window, hence no child list to join.
    if (parent_window) insert_in_z_order(parent_window->children, hwnd, behind);
  }
  // The window is already in the table, so its procedure can use the handle during WM_CREATE. A
  // nonzero answer refuses the creation and takes the window out again.
  if (send(raw, WM_CREATE, ctl_data, MPVOID)) {
    destroy_tree(hwnd);
    return 0;
  }
  if ((raw = find_window(hwnd)) && is_visible(raw)) invalidate(raw, nullptr);
  return hwnd;
}

// Gives null when the parent chain ends without a top-level window, as it does under HWND_OBJECT.
Window* top_level_of(Window* w) {
  while (w && !w->top) w = find_window(w->parent);
  return w;
}

bool is_visible(const Window* w) {
  while (w) {
    if (!(w->style & WS_VISIBLE)) return false;
    if (w->top) return true;
    w = find_window(w->parent);
  }
  return false;
}

// The top-level window's own position is left out: a control at (10, 20) in a child at (4, 4) of
// the top-level gives (14, 24).
POINTL origin_in_top(Window* w) {
  POINTL p{0, 0};
  while (w && !w->top) {
    p.x += w->x;
    p.y += w->y;
    w = find_window(w->parent);
  }
  return p;
}

void destroy_windows_of(Anchor* a) {
  for (HWND hwnd : top_levels()) {
    // Another thread may destroy its own windows meanwhile: look while the table is held.
    bool own;
    {
      std::lock_guard lock(table_mutex);
      auto it = windows.find(hwnd);
      own = it != windows.end() && it->second->anchor == a;
    }
    if (own) destroy_tree(hwnd);
  }
}

}  // namespace pm

using namespace pm;

BOOL WinRegisterClass(HAB, PCSZ pszClassName, PFNWP pfnWndProc, ULONG, ULONG) {
  if (!pszClassName || !pfnWndProc) return FALSE;
  std::lock_guard lock(table_mutex);
  // Registering a name again replaces the procedure for later windows only; existing ones keep the
  // copy made at creation.
  classes[pszClassName] = pfnWndProc;
  return TRUE;
}

HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                     LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                     PVOID pCtlData, PVOID) {
  return create_window(hwndParent, pszClass, pszName, flStyle, x, y, cx, cy, hwndOwner,
                       hwndInsertBehind, id, pCtlData, nullptr);
}

BOOL WinDestroyWindow(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w || w->anchor != current_anchor()) return FALSE;
  if (Window* top = top_level_of(w)) {
    if (top->anchor) print_pending_lines(top->anchor);
    // Must precede destroy_tree, since the clip is computed from the window while it is still in
    // the tree. A top-level window is skipped because its surface goes with it.
    if (top != w && is_visible(w)) invalidate_surface(top, visible_clip(w));
  }
  destroy_tree(hwnd);
  return TRUE;
}

HWND WinWindowFromID(HWND hwndParent, ULONG id) {
  Window* parent = find_window(hwndParent);
  if (!parent) return 0;
  // From the top of the z-order down.
  for (auto it = parent->children.rbegin(); it != parent->children.rend(); ++it)
    if (Window* c = find_window(*it); c && c->id == id) return *it;
  return 0;
}

ULONG WinQueryWindowUShortId(HWND hwnd) {
  Window* w = find_window(hwnd);
  return w ? w->id : 0;
}

HWND WinQueryWindow(HWND hwnd, LONG lCode) {
  Window* w = find_window(hwnd);
  if (!w) return 0;
  if (lCode == QW_PARENT) return w->parent;
  if (lCode == QW_OWNER) return w->owner;
  return 0;
}

BOOL WinIsWindow(HAB, HWND hwnd) {
  return find_window(hwnd) != nullptr;
}

BOOL WinIsWindowVisible(HWND hwnd) {
  return is_visible(find_window(hwnd));
}

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
  Window* w = find_window(hwnd);
  if (!w) return FALSE;
  w->text = pszText ? pszText : "";
  if (w->top && w->top->surface) driver().set_title(w->top->surface, w->text.c_str());
  if (is_visible(w)) invalidate(w, nullptr);
  return TRUE;
}

LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer) {
  Window* w = find_window(hwnd);
  if (!w || !pchBuffer || cchBufferMax <= 0) return 0;
  // One byte is kept for the terminator, which the result does not count: "Hello" into a buffer of
  // 4 stores "Hel" and returns 3.
  LONG n = std::min<LONG>(cchBufferMax - 1, static_cast<LONG>(w->text.size()));
  std::memcpy(pchBuffer, w->text.data(), n);
  pchBuffer[n] = '\0';
  return n;
}
