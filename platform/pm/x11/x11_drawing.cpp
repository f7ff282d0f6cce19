// Each surface draws into a pixmap of its size that is also the window's background:
// the server redraws the window from it by itself, even while the owning thread sleeps
// and reads no events. present() only asks the server to show a changed area.
#include "platform/pm/x11/x11_internal.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>

#include "platform/pm/x11/x11_text_encoding.h"

namespace pmdrv::x11 {
namespace {

// What a buffer shows before the model has drawn it: the system's window grey.
constexpr Rgb kBlank = 0xCCCCCC;

unsigned long channel_to_pixel(unsigned value8, unsigned long mask) {
  if (!mask) return 0;
  int shift = std::countr_zero(mask);
  unsigned long max = mask >> shift;
  return ((value8 * max + 127) / 255) << shift;
}

unsigned channel_from_pixel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = std::countr_zero(mask);
  unsigned long max = mask >> shift;
  return static_cast<unsigned>((((pixel & mask) >> shift) * 255 + max / 2) / max);
}

unsigned long pixel_of(const X11Connection* c, Rgb rgb) {
  return channel_to_pixel((rgb >> 16) & 0xFF, c->visual->red_mask) |
         channel_to_pixel((rgb >> 8) & 0xFF, c->visual->green_mask) |
         channel_to_pixel(rgb & 0xFF, c->visual->blue_mask);
}

Rgb rgb_of(const X11Connection* c, unsigned long pixel) {
  return channel_from_pixel(pixel, c->visual->red_mask) << 16 |
         channel_from_pixel(pixel, c->visual->green_mask) << 8 |
         channel_from_pixel(pixel, c->visual->blue_mask);
}

// The part of r inside both the clip and the buffer; empty (cx or cy 0) when none.
Rect visible_part(const X11Surface* s, const Rect& r, const Rect& clip) {
  int x0 = std::max({r.x, clip.x, 0});
  int y0 = std::max({r.y, clip.y, 0});
  int x1 = std::min({r.x + r.cx, clip.x + clip.cx, s->buffer_cx});
  int y1 = std::min({r.y + r.cy, clip.y + clip.cy, s->buffer_cy});
  return {x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

XRectangle x_rect(const Rect& r) {
  return {static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.cx),
          static_cast<unsigned short>(r.cy)};
}

// Clips the core drawing to the visible part of the clip; false when nothing is left.
bool clip_gc(X11Surface* s, const Rect& clip) {
  Rect bounds = visible_part(s, {0, 0, s->buffer_cx, s->buffer_cy}, clip);
  if (bounds.cx <= 0 || bounds.cy <= 0) return false;
  XRectangle xr = x_rect(bounds);
  XSetClipRectangles(s->conn->dpy, s->gc, 0, 0, &xr, 1, Unsorted);
  return true;
}

void blank(X11Surface* s, Pixmap p, int cx, int cy) {
  XSetClipMask(s->conn->dpy, s->gc, None);
  XSetForeground(s->conn->dpy, s->gc, pixel_of(s->conn, kBlank));
  XFillRectangle(s->conn->dpy, p, s->gc, 0, 0, cx, cy);
}

uint32_t blend(uint32_t argb, Rgb under) {
  unsigned a = argb >> 24;
  Rgb out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    unsigned top = (argb >> shift) & 0xFF, bottom = (under >> shift) & 0xFF;
    out |= ((top * a + bottom * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

}  // namespace

void create_buffer(X11Surface* s, int cx, int cy) {
  X11Connection* c = s->conn;
  s->buffer = XCreatePixmap(c->dpy, s->window, cx, cy, c->depth);
  s->buffer_cx = cx;
  s->buffer_cy = cy;
  s->gc = XCreateGC(c->dpy, s->buffer, 0, nullptr);
  blank(s, s->buffer, cx, cy);
  std::lock_guard<std::recursive_mutex> lock(xft_mutex());
  s->draw = XftDrawCreate(c->dpy, s->buffer, c->visual, c->colormap);
  XSetWindowBackgroundPixmap(c->dpy, s->window, s->buffer);
}

void resize_buffer(X11Surface* s, int cx, int cy) {
  if (cx == s->buffer_cx && cy == s->buffer_cy) return;
  X11Connection* c = s->conn;
  Pixmap bigger = XCreatePixmap(c->dpy, s->window, cx, cy, c->depth);
  blank(s, bigger, cx, cy);
  XCopyArea(c->dpy, s->buffer, bigger, s->gc, 0, 0, std::min(cx, s->buffer_cx),
            std::min(cy, s->buffer_cy), 0, 0);
  {
    std::lock_guard<std::recursive_mutex> lock(xft_mutex());
    XftDrawChange(s->draw, bigger);
  }
  XSetWindowBackgroundPixmap(c->dpy, s->window, bigger);
  XFreePixmap(c->dpy, s->buffer);
  s->buffer = bigger;
  s->buffer_cx = cx;
  s->buffer_cy = cy;
}

void destroy_buffer(X11Surface* s) {
  X11Connection* c = s->conn;
  {
    std::lock_guard<std::recursive_mutex> lock(xft_mutex());
    XftDrawDestroy(s->draw);
  }
  XFreeGC(c->dpy, s->gc);
  XFreePixmap(c->dpy, s->buffer);
}

void fill(X11Surface* s, const Rect& r, Rgb colour, const Rect& clip) {
  Rect area = visible_part(s, r, clip);
  if (area.cx <= 0 || area.cy <= 0) return;
  XSetClipMask(s->conn->dpy, s->gc, None);
  XSetForeground(s->conn->dpy, s->gc, pixel_of(s->conn, colour));
  XFillRectangle(s->conn->dpy, s->buffer, s->gc, area.x, area.y, area.cx, area.cy);
}

// Both end points are drawn: a thin line with the GC's default CapButt ends on its
// last point.
void line(X11Surface* s, int x0, int y0, int x1, int y1, Rgb colour, const Rect& clip) {
  if (!clip_gc(s, clip)) return;
  XSetForeground(s->conn->dpy, s->gc, pixel_of(s->conn, colour));
  XDrawLine(s->conn->dpy, s->buffer, s->gc, x0, y0, x1, y1);
}

void text(X11Surface* s, X11Font* f, int x, int baseline, const char* str, int len, Rgb colour,
          const Rect& clip) {
  Rect bounds = visible_part(s, {0, 0, s->buffer_cx, s->buffer_cy}, clip);
  if (bounds.cx <= 0 || bounds.cy <= 0 || len <= 0) return;
  XRectangle xr = x_rect(bounds);
  std::string utf8 = to_utf8(str, len);
  std::lock_guard<std::recursive_mutex> lock(xft_mutex());
  XftDrawSetClipRectangles(s->draw, 0, 0, &xr, 1);
  XftColor xft_colour;
  xft_colour.pixel = pixel_of(s->conn, colour);
  xft_colour.color = {static_cast<unsigned short>(((colour >> 16) & 0xFF) * 257),
                      static_cast<unsigned short>(((colour >> 8) & 0xFF) * 257),
                      static_cast<unsigned short>((colour & 0xFF) * 257), 0xFFFF};
  XftDrawStringUtf8(s->draw, &xft_colour, f->xft, x, baseline,
                    reinterpret_cast<const FcChar8*>(utf8.data()), static_cast<int>(utf8.size()));
}

// Blended in the client: icons are small, and the buffer's own pixels are what lies
// under them.
void icon(X11Surface* s, int x, int y, const uint32_t* argb, int cx, int cy, const Rect& clip) {
  Rect area = visible_part(s, {x, y, cx, cy}, clip);
  if (area.cx <= 0 || area.cy <= 0 || !argb) return;
  X11Connection* c = s->conn;
  XImage* image =
      XGetImage(c->dpy, s->buffer, area.x, area.y, area.cx, area.cy, AllPlanes, ZPixmap);
  if (!image) return;
  for (int row = 0; row < area.cy; ++row) {
    for (int col = 0; col < area.cx; ++col) {
      uint32_t pixel = argb[(area.y - y + row) * cx + (area.x - x + col)];
      if ((pixel >> 24) == 0) continue;
      Rgb under = rgb_of(c, XGetPixel(image, col, row));
      XPutPixel(image, col, row, pixel_of(c, blend(pixel, under)));
    }
  }
  XSetClipMask(c->dpy, s->gc, None);
  XPutImage(c->dpy, s->buffer, s->gc, image, 0, 0, area.x, area.y, area.cx, area.cy);
  XDestroyImage(image);
}

void present(X11Surface* s, const Rect& r) {
  if (r.cx > 0 && r.cy > 0) XClearArea(s->conn->dpy, s->window, r.x, r.y, r.cx, r.cy, False);
  XFlush(s->conn->dpy);
}

}  // namespace pmdrv::x11
