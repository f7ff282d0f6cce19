// The static control: a text aligned as its style says, or an icon of the program's
// resources.
#include "platform/pm/presentation_space.h"

#include <cstdlib>

namespace pm {

namespace {

constexpr ULONG kStaticKind = 0x000F;
// Only these bits of the style reach WinDrawText; the others would be read as drawing flags.
constexpr ULONG kTextAlignment = DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM;

void draw_icon(Window* w, HPS hps, const RECTL& r) {
  // The text names the icon resource: "#1".
  const char* name = w->text.c_str();
  // "#12" looks up icon 12. A text without "#" or an unknown number leaves just the background.
  const ICONDEF* icon = name[0] == '#' ? find_icon(std::strtoul(name + 1, nullptr, 10)) : nullptr;
  PresSpace* ps = find_ps(hps);
  if (!icon || !ps || !ps->surface) return;
  std::vector<uint32_t> pixels = icon_pixels(*icon);
  // Centres the icon in both directions. In a field of 100 by 60, a 32 by 32 icon starts at x 34
  // and spans y 14 to 46; one larger than the field sticks out evenly and is clipped.
  LONG x = r.xLeft + (r.xRight - r.xLeft - static_cast<LONG>(icon->cx)) / 2;
  LONG y_top = r.yTop - (r.yTop - r.yBottom - static_cast<LONG>(icon->cy)) / 2;
  // The width is left at zero because only the corner is used.
  pmdrv::Rect at = to_surface(*ps, RECTL{x, y_top - static_cast<LONG>(icon->cy), x, y_top});
  driver().icon(ps->surface, at.x, at.y, pixels.data(), icon->cx, icon->cy, ps->clip);
  // Tells destroy_ps that there is something to present if this was drawn outside a paint pass.
  ps->drawn = true;
}

}  // namespace

MRESULT static_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_PAINT) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  Window* w = find_window(hwnd);
  RECTL r{0, 0, w->cx, w->cy};
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  WinFillRect(hps, &r, CLR_BACKGROUND);
  switch (w->style & kStaticKind) {
    case SS_TEXT:
      WinDrawText(hps, -1, w->text.c_str(), &r, CLR_DEFAULT, CLR_BACKGROUND,
                  w->style & kTextAlignment);
      break;
    case SS_ICON:
      draw_icon(w, hps, r);
      break;
    default:
      break;
  }
  WinEndPaint(hps);
  return nullptr;
}

}  // namespace pm
