// Rectangles, and the change from the model's coordinates (origin at the bottom left,
// children relative to their parent) to a driver's (origin at the top left).
#include "platform/pm/model.h"

#include <algorithm>

namespace pm {

// Rectangles that do not meet give a size of 0, not a negative one: spans 0 to 10 and 20 to 30
// yield x 20, width 0.
pmdrv::Rect intersect(const pmdrv::Rect& a, const pmdrv::Rect& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.cx, b.x + b.cx), y1 = std::min(a.y + a.cy, b.y + b.cy);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

pmdrv::Rect unite(const pmdrv::Rect& a, const pmdrv::Rect& b) {
  // An empty rectangle must not stretch the result towards its position.
  if (is_empty(a)) return b;
  if (is_empty(b)) return a;
  int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  int x1 = std::max(a.x + a.cx, b.x + b.cx), y1 = std::max(a.y + a.cy, b.y + b.cy);
  return {x0, y0, x1 - x0, y1 - y0};
}

bool is_empty(const pmdrv::Rect& r) {
  return r.cx <= 0 || r.cy <= 0;
}

// The right and bottom edges are outside, so a point on the border of two adjoining rectangles
// belongs to one of them.
bool contains(const pmdrv::Rect& r, int x, int y) {
  return x >= r.x && y >= r.y && x < r.x + r.cx && y < r.y + r.cy;
}

// The top edge becomes y: in a surface 100 high, with the window's origin at 20, yTop 50 and
// yBottom 10 give y 30 and height 40.
pmdrv::Rect surface_rect(Window* w, const RECTL& r) {
  Window* top = top_level_of(w);
  if (!top) return {0, 0, 0, 0};
  POINTL o = origin_in_top(w);
  return {o.x + r.xLeft, top->cy - (o.y + r.yTop), r.xRight - r.xLeft, r.yTop - r.yBottom};
}

pmdrv::Rect surface_rect(Window* w) {
  return surface_rect(w, RECTL{0, 0, w->cx, w->cy});
}

pmdrv::Rect visible_clip(Window* w) {
  pmdrv::Rect clip = surface_rect(w);
  for (Window* p = find_window(w->parent); p; p = find_window(p->parent)) {
    clip = intersect(clip, surface_rect(p));
    if (p->top) break;
  }
  return clip;
}

pmdrv::Rect screen_rect(LONG x, LONG y, LONG cx, LONG cy) {
  return {x, screen_height() - (y + cy), cx, cy};
}

}  // namespace pm
