// Presentation spaces: where a window's drawing goes, clipped, in its own coordinates.
#pragma once

#include "platform/pm/model.h"

namespace pm {

struct PresSpace {
  Window* window = nullptr;
  pmdrv::Surface* surface = nullptr;  // null: drawing is only captured, or goes nowhere
  pmdrv::Rect clip{0, 0, 0, 0};       // surface coordinates
  POINTL origin{0, 0};                // the window's lower-left corner in its top-level
  LONG height = 0;                    // of the top-level window
  LONG colour = CLR_DEFAULT;
  POINTL position{0, 0};
  Capture* capture = nullptr;
  bool in_paint = false;  // part of a paint pass, which presents at its end
  bool drawn = false;
};

PresSpace* find_ps(HPS hps);

inline pmdrv::Rect to_surface(const PresSpace& ps, const RECTL& r) {
  return {ps.origin.x + r.xLeft, ps.height - (ps.origin.y + r.yTop), r.xRight - r.xLeft,
          r.yTop - r.yBottom};
}

}  // namespace pm
