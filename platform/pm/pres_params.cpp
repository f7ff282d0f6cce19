// Presentation parameters (font, foreground and background), inherited by children
// that set none of their own, and the default colour table of colour indices.
#include "platform/pm/model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pm {

namespace {

// The system font: windows without a font of their own and dialog units use it.
constexpr const char* kSystemFont = "10.System Proportional";

// Colours are 0xRRGGBB, and an index not listed here is black.
pmdrv::Rgb table_colour(LONG index) {
  switch (index) {
    case CLR_WHITE:
      return 0xFFFFFF;
    case CLR_BLACK:
      return 0x000000;
    case CLR_BLUE:
      return 0x0000FF;
    case CLR_RED:
      return 0xFF0000;
    case CLR_PINK:
      return 0xFF00FF;
    case CLR_GREEN:
      return 0x00FF00;
    case CLR_CYAN:
      return 0x00FFFF;
    case CLR_YELLOW:
      return 0xFFFF00;
    case CLR_NEUTRAL:
      return 0x000000;
    case CLR_DARKGRAY:
      return 0x808080;
    case CLR_DARKBLUE:
      return 0x000080;
    case CLR_DARKRED:
      return 0x800000;
    case CLR_DARKPINK:
      return 0x800080;
    case CLR_DARKGREEN:
      return 0x008000;
    case CLR_DARKCYAN:
      return 0x008080;
    case CLR_BROWN:
      return 0x808000;
    case CLR_PALEGRAY:
      return 0xCCCCCC;
    case CLR_TRUE:
      return 0xFFFFFF;
    default:
      return 0x000000;
  }
}

// A colour parameter as RGB: the RGB form first, then the index form.
std::optional<pmdrv::Rgb> colour_param(Window* w, ULONG rgb_id, ULONG index_id) {
  ULONG found = 0;
  LONG value = 0;
  // A result of zero bytes means that neither form is set on the window or its parents, and the
  // caller chooses the default.
  if (!WinQueryPresParam(w->hwnd, rgb_id, index_id, &found, sizeof value, &value, 0))
    return std::nullopt;
  // The top byte is no part of the colour: 0x12FF8000 becomes 0xFF8000.
  if (found == rgb_id) return static_cast<pmdrv::Rgb>(value) & 0xFFFFFF;
  return table_colour(value);
}

// Opens a font once for each anchor and full name. "10.System Proportional" splits at the first
// dot into 10 points and the face after it. A name without a dot or a leading number gives null.
pmdrv::Font* open_font(Anchor* a, const std::string& name_size) {
  auto it = a->fonts.find(name_size);
  if (it != a->fonts.end()) return it->second;
  int points = 0;
  size_t dot = name_size.find('.');
  if (dot == std::string::npos || std::sscanf(name_size.c_str(), "%d", &points) != 1)
    return nullptr;
  pmdrv::Font* f = driver().open_font(a->connection, name_size.c_str() + dot + 1, points);
  // A null result is stored too, so a font the driver could not open is not requested again.
  a->fonts[name_size] = f;
  return f;
}

}  // namespace

pmdrv::Rgb colour_of(Window* w, LONG index, bool background) {
  // CLR_DEFAULT depends on the role asked for, foreground or background, while CLR_BACKGROUND is
  // the window's background in both.
  if (index == CLR_DEFAULT || index == CLR_BACKGROUND)
    return background || index == CLR_BACKGROUND ? background_of(w) : foreground_of(w);
  return table_colour(index);
}

pmdrv::Rgb foreground_of(Window* w) {
  return colour_param(w, PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX).value_or(0x000000);
}

pmdrv::Rgb background_of(Window* w) {
  // A colour inherited from a parent also counts, and comes before the defaults by class below.
  if (auto c = colour_param(w, PP_BACKGROUNDCOLOR, PP_BACKGROUNDCOLORINDEX)) return *c;
  // Controls and dialogs stand on pale grey; list boxes and plain windows are white.
  bool grey =
      w->class_name == WC_STATIC || w->class_name == WC_BUTTON || (w->top && w->top->dialog);
  return grey ? 0xCCCCCC : 0xFFFFFF;
}

pmdrv::Font* system_font(Anchor* a) {
  return a ? open_font(a, kSystemFont) : nullptr;
}

std::string font_name_of(Window* w) {
  char name[64] = {0};
  // One byte less than the buffer is offered, so the last zero stays as terminator and a longer
  // name is cut at 63 bytes.
  if (WinQueryPresParam(w->hwnd, PP_FONTNAMESIZE, 0, nullptr, sizeof name - 1, name, 0))
    return name;
  return kSystemFont;
}

pmdrv::Font* font_of(Window* w) {
  Anchor* a = w->anchor;
  if (!a) return nullptr;
  // A malformed name or a font that cannot be opened falls back to the system font. The result can
  // still be null if that fails too.
  if (pmdrv::Font* f = open_font(a, font_name_of(w))) return f;
  return system_font(a);
}

pmdrv::FontMetrics metrics_of(pmdrv::Font* f) {
  pmdrv::FontMetrics m{};
  // Without a font the metrics keep their initial values and the driver is not asked.
  if (f) driver().font_metrics(f, &m);
  return m;
}

}  // namespace pm

using namespace pm;

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
  Window* w = find_window(hwnd);
  if (!w || !pbParam) return FALSE;
  auto* bytes = static_cast<const BYTE*>(pbParam);
  // Stored before the message, so that the handler already reads the new value. Only this window
  // is told, but children that inherit the value lie within the invalidated area and are repainted
  // with it.
  w->pres_params[id].assign(bytes, bytes + cbParam);
  send(w, WM_PRESPARAMCHANGED, MPFROMLONG(id), MPVOID);
  invalidate(w, nullptr);
  return TRUE;
}

ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf,
                        ULONG fs) {
  // The nearest window wins, and within one window id1 comes before id2. A colour index set on a
  // child therefore beats an RGB colour set on its parent.
  for (Window* w = find_window(hwnd); w; w = find_window(w->parent)) {
    for (ULONG id : {id1, id2}) {
      if (id == 0) continue;
      auto it = w->pres_params.find(id);
      if (it == w->pres_params.end()) continue;
      // A value larger than the buffer is cut without notice; the result is the number of bytes
      // that fitted.
      ULONG n = std::min<ULONG>(cbBuf, static_cast<ULONG>(it->second.size()));
      if (pbBuf) std::memcpy(pbBuf, it->second.data(), n);
      if (pulId) *pulId = id;
      return n;
    }
    if (fs & QPF_NOINHERIT) break;
  }
  return 0;
}
