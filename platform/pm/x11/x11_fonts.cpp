// Fonts through fontconfig and Xft. The old face names become fontconfig families;
// fontconfig always answers with some font, so the metrics name the face that came.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/pm/x11/x11_internal.h"

#include "platform/immortal.h"
#include "platform/pm/x11/x11_text_encoding.h"

namespace pmdrv::x11 {
namespace {

struct FaceAlias {
  const char* old_name;
  const char* family;
};

// Helvetica itself is aliased by the distribution's fontconfig to the nearest metric
// equivalent installed (Nimbus Sans, Liberation Sans, else the default sans).
constexpr FaceAlias kAliases[] = {
    {"Helv", "Helvetica"},      {"Tms Rmn", "serif"},
    {"Courier", "monospace"},   {"System Proportional", "sans-serif"},
    {"WarpSans", "sans-serif"}, {"System Monospaced", "monospace"},
};

const char* family_for(const char* face) {
  for (const FaceAlias& alias : kAliases)
    if (strcasecmp(face, alias.old_name) == 0) return alias.family;
  return face;
}

XGlyphInfo extents(X11Font* f, const std::string& utf8) {
  XGlyphInfo info{};
  std::lock_guard<std::recursive_mutex> lock(xft_mutex());
  XftTextExtentsUtf8(f->conn->dpy, f->xft, reinterpret_cast<const FcChar8*>(utf8.data()),
                     static_cast<int>(utf8.size()), &info);
  return info;
}

void measure(X11Font* f) {
  FontMetrics& m = f->metrics;
  m.ascent = f->xft->ascent;
  m.descent = f->xft->descent;
  m.height = m.ascent + m.descent;
  // The average over the Latin letters, as dialog units are based on it.
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  m.ave_char_width = (extents(f, letters).xOff + 26) / 52;
  m.max_char_width = f->xft->max_advance_width;
  m.x_height = extents(f, "x").y;

  double pixel_size = 0;
  FcPatternGetDouble(f->xft->pattern, FC_PIXEL_SIZE, 0, &pixel_size);
  m.em_height = static_cast<int>(std::lround(pixel_size));
  FcChar8* family = nullptr;
  if (FcPatternGetString(f->xft->pattern, FC_FAMILY, 0, &family) == FcResultMatch) {
    std::strncpy(m.face, reinterpret_cast<const char*>(family), sizeof m.face - 1);
    m.face[sizeof m.face - 1] = '\0';
  }
}

}  // namespace

std::recursive_mutex& xft_mutex() {
  return platform::Immortal<std::recursive_mutex>();
}

X11Font* open_font(X11Connection* c, const char* face, int points) {
  std::lock_guard<std::recursive_mutex> lock(xft_mutex());
  // Whole pixels: text of one size then lines up the same way in every window.
  double pixels = std::max(1L, std::lround(std::max(points, 1) * c->dpi / 72.0));
  // The family goes in verbatim: parsed as a pattern, a '-' or ':' in a face name
  // would be read as a size or a property.
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family_for(face)));
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixels);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  XftDefaultSubstitute(c->dpy, c->screen, pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return nullptr;
  XftFont* xft = XftFontOpenPattern(c->dpy, match);  // owns the match from now on
  if (!xft) {
    FcPatternDestroy(match);
    return nullptr;
  }
  auto* f = new X11Font;
  f->conn = c;
  f->xft = xft;
  measure(f);
  return f;
}

void close_font(X11Font* f) {
  std::lock_guard<std::recursive_mutex> lock(xft_mutex());
  XftFontClose(f->conn->dpy, f->xft);
  delete f;
}

int text_width(X11Font* f, const char* s, int len) {
  if (len <= 0) return 0;
  return extents(f, to_utf8(s, len)).xOff;
}

}  // namespace pmdrv::x11
