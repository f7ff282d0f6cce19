// Drawing through a presentation space: rectangles, text, borders and boxes, turned
// into the driver's fills and text in surface coordinates.
#include "platform/pm/presentation_space.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace pm {

namespace {

// The common path for every rectangle here: it converts to surface coordinates, clips, and marks
// the space as drawn. Without a surface it does nothing.
void fill(PresSpace& ps, const RECTL& r, pmdrv::Rgb colour) {
  if (!ps.surface) return;
  driver().fill(ps.surface, to_surface(ps, r), colour, ps.clip);
  ps.drawn = true;
}

// A line one pixel wide from corner to corner of a box, corners included.
void box_outline(PresSpace& ps, POINTL a, POINTL b, pmdrv::Rgb colour) {
  // Right and top edges are exclusive, hence the + 1 that takes in the far corner. Corners (10,20)
  // and (4,8) give x 4 to 11 and y 8 to 21; two equal corners give a single pixel.
  LONG x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x) + 1;
  LONG y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y) + 1;
  fill(ps, {x0, y0, x1, y0 + 1}, colour);
  fill(ps, {x0, y1 - 1, x1, y1}, colour);
  fill(ps, {x0, y0, x0 + 1, y1}, colour);
  fill(ps, {x1 - 1, y0, x1, y1}, colour);
}

}  // namespace

}  // namespace pm

using namespace pm;

BOOL WinFillRect(HPS hps, PRECTL prcl, LONG lColor) {
  PresSpace* ps = find_ps(hps);
  if (!ps || !prcl) return FALSE;
  fill(*ps, *prcl, colour_of(ps->window, lColor, true));
  return TRUE;
}

LONG WinDrawText(HPS hps, LONG cchText, PCCH lpchText, PRECTL prcl, LONG clrFore, LONG clrBack,
                 ULONG flCmd) {
  PresSpace* ps = find_ps(hps);
  if (!ps || !lpchText || !prcl) return 0;
  // A negative length means the text ends at its zero byte.
  int len = cchText < 0 ? static_cast<int>(std::strlen(lpchText)) : cchText;
  pmdrv::Rgb fore = colour_of(ps->window, clrFore, false);
  // A capturing space collects text instead of drawing it. Successive calls append, the last
  // colour wins, and the rectangle and flags are ignored, DT_QUERYEXTENT included.
  if (ps->capture) {
    ps->capture->text.append(lpchText, len);
    ps->capture->colour = fore;
    ps->capture->drawn = true;
    return len;
  }
  pmdrv::Font* font = font_of(ps->window);
  pmdrv::FontMetrics m = metrics_of(font);
  int width = font ? driver().text_width(font, lpchText, len) : 0;
  const RECTL& r = *prcl;
  // Left and top are the defaults, and later tests override earlier ones: right beats centre,
  // bottom beats vertical centre. For a rectangle from 10 to 110 and text 40 wide, centring gives
  // x = 10 + 60 / 2 = 40, and right alignment 70.
  LONG x = r.xLeft;
  if (flCmd & DT_CENTER) x = r.xLeft + (r.xRight - r.xLeft - width) / 2;
  if (flCmd & DT_RIGHT) x = r.xRight - width;
  LONG baseline = r.yTop - m.ascent;  // DT_TOP
  // Centres the whole line height, then steps up by the descent to the baseline. From 0 to 20 with
  // height 14 and descent 3 that is 6 / 2 + 3 = 6, so the text spans 3 to 17.
  if (flCmd & DT_VCENTER) baseline = r.yBottom + (r.yTop - r.yBottom - m.height) / 2 + m.descent;
  if (flCmd & DT_BOTTOM) baseline = r.yBottom + m.descent;
  // Measuring only: the caller's rectangle is overwritten with the text's box, and nothing is
  // erased or drawn.
  if (flCmd & DT_QUERYEXTENT) {
    *prcl = RECTL{x, baseline - m.descent, x + width, baseline + m.ascent};
    return len;
  }
  // The erase must come before the text, which it would otherwise cover.
  if (flCmd & DT_ERASERECT) fill(*ps, r, colour_of(ps->window, clrBack, true));
  if (ps->surface && font) {
    // Clipping to the rectangle as well cuts off text too long for it.
    pmdrv::Rect clip = intersect(ps->clip, to_surface(*ps, r));
    // The driver's y grows downwards, so the baseline is taken from the surface height: height
    // 100, origin 10 and baseline 6 give 84.
    driver().text(ps->surface, font, ps->origin.x + x, ps->height - (ps->origin.y + baseline),
                  lpchText, len, fore, clip);
    ps->drawn = true;
  }
  return len;
}

BOOL WinDrawBorder(HPS hps, PRECTL prcl, LONG cx, LONG cy, LONG clrFore, LONG clrBack,
                   ULONG flCmd) {
  PresSpace* ps = find_ps(hps);
  if (!ps || !prcl) return FALSE;
  const RECTL& r = *prcl;
  pmdrv::Rgb fore = colour_of(ps->window, clrFore, false);
  pmdrv::Rgb back = colour_of(ps->window, clrBack, true);
  // Raised: light top and left edges, dark bottom and right; depressed the other way.
  pmdrv::Rgb top_left = fore, bottom_right = fore;
  // With neither flag all four edges take the foreground colour; with both, all take the
  // background.
  if (flCmd & DB_RAISED) top_left = back;
  if (flCmd & DB_DEPRESSED) bottom_right = back;
  if (flCmd & DB_INTERIOR)
    fill(*ps, {r.xLeft + cx, r.yBottom + cy, r.xRight - cx, r.yTop - cy}, back);
  // cx is the thickness of the vertical edges, cy of the horizontal ones, all inside the
  // rectangle. The strips overlap at the corners, so order matters: top and left come last and own
  // the top right and bottom left corners.
  fill(*ps, {r.xLeft, r.yBottom, r.xRight, r.yBottom + cy}, bottom_right);
  fill(*ps, {r.xRight - cx, r.yBottom, r.xRight, r.yTop}, bottom_right);
  fill(*ps, {r.xLeft, r.yTop - cy, r.xRight, r.yTop}, top_left);
  fill(*ps, {r.xLeft, r.yBottom, r.xLeft + cx, r.yTop}, top_left);
  return TRUE;
}

BOOL GpiSetColor(HPS hps, LONG lColor) {
  PresSpace* ps = find_ps(hps);
  if (!ps) return FALSE;
  // The colour is stored unresolved; GpiBox resolves it against the window when it draws.
  ps->colour = lColor;
  return TRUE;
}

BOOL GpiMove(HPS hps, PPOINTL pptl) {
  PresSpace* ps = find_ps(hps);
  if (!ps || !pptl) return FALSE;
  ps->position = *pptl;
  return TRUE;
}

// Draws from the position set by GpiMove to the given point, both corners included, and leaves
// that position unchanged.
LONG GpiBox(HPS hps, LONG lControl, PPOINTL pptlPoint, LONG, LONG) {
  PresSpace* ps = find_ps(hps);
  if (!ps || !pptlPoint) return GPI_ERROR;
  pmdrv::Rgb colour = colour_of(ps->window, ps->colour, false);
  POINTL a = ps->position, b = *pptlPoint;
  if (lControl == DRO_FILL || lControl == DRO_OUTLINEFILL)
    fill(*ps,
         {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1},
         colour);
  if (lControl == DRO_OUTLINE || lControl == DRO_OUTLINEFILL) box_outline(*ps, a, b, colour);
  return GPI_OK;
}

BOOL GpiQueryFontMetrics(HPS hps, LONG lMetricsLength, PFONTMETRICS pfmMetrics) {
  PresSpace* ps = find_ps(hps);
  if (!ps || !pfmMetrics || lMetricsLength <= 0) return FALSE;
  pmdrv::Font* font = font_of(ps->window);
  pmdrv::FontMetrics m = metrics_of(font);
  FONTMETRICS fm{};
  std::snprintf(fm.szFamilyname, sizeof fm.szFamilyname, "%s", m.face);
  std::snprintf(fm.szFacename, sizeof fm.szFacename, "%s", m.face);
  fm.lEmHeight = m.em_height;
  fm.lXHeight = m.x_height;
  fm.lMaxAscender = m.ascent;
  fm.lMaxDescender = m.descent;
  fm.lLowerCaseAscent = m.ascent;
  fm.lLowerCaseDescent = m.descent;
  // Kept at zero when the em height exceeds the line height; 16 and 13 give 3.
  fm.lInternalLeading = std::max(0, m.height - m.em_height);
  fm.lAveCharWidth = m.ave_char_width;
  fm.lMaxCharInc = m.max_char_width;
  fm.lEmInc = m.max_char_width;
  fm.lMaxBaselineExt = m.height;
  // atoi reads the leading digits of the font name, and the size is in tenths of a point: a name
  // starting with "8." gives 80, one without a leading number 0.
  fm.sNominalPointSize = static_cast<SHORT>(std::atoi(font_name_of(ps->window).c_str()) * 10);
  // A caller may ask for just the first part of the structure. A longer buffer is left untouched
  // past its end.
  std::memcpy(pfmMetrics, &fm, std::min<size_t>(lMetricsLength, sizeof fm));
  return TRUE;
}
