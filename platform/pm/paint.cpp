// Invalid areas and the paint pass: an Expose or WinInvalidateRect only marks an area
// of a top-level surface invalid; when the queue is empty each window over that area
// gets one WM_PAINT, parents before children, and the surface is presented once.
#include "platform/pm/presentation_space.h"
#include "platform/immortal.h"

namespace pm {

namespace {

// Guards the table and the handle counter, not the spaces themselves: find_ps returns a plain
// pointer that outlives the lock and stays valid until destroy_ps is called for that handle.
std::mutex ps_mutex;
std::map<HPS, std::unique_ptr<PresSpace>>& spaces =
    platform::Immortal<std::map<HPS, std::unique_ptr<PresSpace>>>();
HPS next_hps = 1;

// Paints one window, then its children on top of it. The area shrinks to the window's own
// rectangle at each level, so a child is never asked to paint outside its parents, and a hidden
// window or an empty intersection ends the whole branch.
void paint_tree(HWND hwnd, const pmdrv::Rect& area) {
  Window* w = find_window(hwnd);
  if (!w || !(w->style & WS_VISIBLE)) return;
  pmdrv::Rect clip = intersect(area, surface_rect(w));
  if (is_empty(clip)) return;
  // While this is set, WinBeginPaint takes it as the clip and create_ps marks the space as part of
  // a pass, which keeps destroy_ps from presenting each window separately.
  w->painting = clip;
  send(w, WM_PAINT, MPVOID, MPVOID);
  // The handler may have destroyed the window, so the pointer is looked up again from the handle.
  if ((w = find_window(hwnd)) == nullptr) return;
  w->painting.reset();
  // Iterates over a copy, because a child's WM_PAINT handler may add, remove or reorder the
  // siblings.
  for (HWND child : std::vector<HWND>(w->children)) paint_tree(child, clip);
}

}  // namespace

PresSpace* find_ps(HPS hps) {
  std::lock_guard lock(ps_mutex);
  auto it = spaces.find(hps);
  return it == spaces.end() ? nullptr : it->second.get();
}

HPS create_ps(Window* w, const pmdrv::Rect& clip, Capture* capture) {
  auto ps = std::make_unique<PresSpace>();
  ps->window = w;
  Window* top = top_level_of(w);
  // A capturing space gets no surface, and without one destroy_ps has nothing to present.
  ps->surface = capture || !top || !top->top ? nullptr : top->top->surface;
  ps->clip = clip;
  ps->origin = origin_in_top(w);
  ps->height = top ? top->cy : w->cy;
  ps->capture = capture;
  ps->in_paint = w->painting.has_value();
  std::lock_guard lock(ps_mutex);
  HPS hps = next_hps++;
  spaces[hps] = std::move(ps);
  return hps;
}

void destroy_ps(HPS hps) {
  std::unique_ptr<PresSpace> ps;
  {
    std::lock_guard lock(ps_mutex);
    auto it = spaces.find(hps);
    if (it == spaces.end()) return;
    // The space is taken out of the table under the lock but presented and freed after it, so the
    // driver is never called with ps_mutex held.
    ps = std::move(it->second);
    spaces.erase(it);
  }
  // Drawing outside a paint pass is shown at once.
  if (ps->surface && ps->drawn && !ps->in_paint) driver().present(ps->surface, ps->clip);
}

void invalidate_surface(Window* top, const pmdrv::Rect& r) {
  pmdrv::Rect area = intersect(r, {0, 0, top->cx, top->cy});
  if (is_empty(area) || !top->top) return;
  // One rectangle is kept for each surface, so separate invalid areas are merged until the next
  // pass.
  top->top->invalid = unite(top->top->invalid.value_or(pmdrv::Rect{0, 0, 0, 0}), area);
}

// A null rectangle means the whole window. Hidden windows are ignored, and the area is cut to what
// the parents let through.
void invalidate(Window* w, const RECTL* r) {
  if (!w || !is_visible(w)) return;
  Window* top = top_level_of(w);
  pmdrv::Rect area = r ? surface_rect(w, *r) : surface_rect(w);
  invalidate_surface(top, intersect(area, visible_clip(w)));
}

void paint_now(Window* top) {
  if (!top->top || !top->top->invalid) return;
  pmdrv::Rect area = intersect(*top->top->invalid, {0, 0, top->cx, top->cy});
  // Cleared before painting: an area that a WM_PAINT handler invalidates is then kept for the next
  // pass instead of being wiped at the end of this one.
  top->top->invalid.reset();
  if (is_empty(area)) return;
  HWND hwnd = top->hwnd;
  paint_tree(hwnd, area);
  if ((top = find_window(hwnd)) && top->top->surface) driver().present(top->top->surface, area);
}

bool paint_invalid(Anchor* a) {
  bool painted = false;
  for (HWND hwnd : top_levels()) {
    Window* top = find_window(hwnd);
    // A hidden window keeps its invalid area until it is shown, and windows of other anchors are
    // left to their own threads.
    if (!top || top->anchor != a || !top->top->invalid || !(top->style & WS_VISIBLE)) continue;
    paint_now(top);
    painted = true;
  }
  return painted;
}

}  // namespace pm

using namespace pm;

BOOL WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL) {
  if (hwnd == HWND_DESKTOP) {
    for (HWND top : top_levels()) invalidate(find_window(top), nullptr);
    return TRUE;
  }
  Window* w = find_window(hwnd);
  if (!w) return FALSE;
  invalidate(w, prcl);
  return TRUE;
}

HPS WinBeginPaint(HWND hwnd, HPS, PRECTL prclPaint) {
  Window* w = find_window(hwnd);
  if (!w) return 0;
  pmdrv::Rect clip = w->painting.value_or(visible_clip(w));
  HPS hps = create_ps(w, clip, nullptr);
  if (prclPaint) {
    PresSpace* ps = find_ps(hps);
    // Turns the clip from top-down surface coordinates into the window's bottom-up ones, the
    // reverse of to_surface. With a height of 200, an origin of 30 and a clip at y 50 that is 40
    // high, the top is 200 - 50 - 30 = 120 and the bottom 80.
    LONG top = ps->height - clip.y - ps->origin.y;
    *prclPaint = RECTL{clip.x - ps->origin.x, top - clip.cy, clip.x - ps->origin.x + clip.cx, top};
  }
  return hps;
}

BOOL WinEndPaint(HPS hps) {
  if (!find_ps(hps)) return FALSE;
  destroy_ps(hps);
  return TRUE;
}

HPS WinGetPS(HWND hwnd) {
  Window* w = find_window(hwnd);
  return w ? create_ps(w, visible_clip(w), nullptr) : 0;
}

BOOL WinReleasePS(HPS hps) {
  return WinEndPaint(hps);
}
