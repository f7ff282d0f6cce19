// The driver table: the model's opaque handles to the X11 driver's own records.
#include "platform/pm/x11/x11_internal.h"

namespace pmdrv {

// Fills one driver table on the first call and returns the same instance from then on. Its
// callbacks are thin adapters: impl() turns the model's opaque pointer back into the X11 record, a
// function of this driver does the work, and handle() makes a new record opaque again. Both are
// unchecked pointer casts, so a handle must come from this same driver.
const Driver& x11_driver() {
  using namespace x11;
  // The static is initialised once even if several threads make the first call together.
  static const Driver driver = [] {
    Driver d{};
    d.name = "x11";
    // A null record stays null through the cast, so the caller can test the handle itself.
    d.open = [] { return handle(open_connection()); };
    d.close = [](Connection* c) { close_connection(impl(c)); };
    // DisplayWidth reads the screen record Xlib keeps on the client side, so no request goes to
    // the server.
    d.screen_width = [](Connection* c) { return DisplayWidth(impl(c)->dpy, impl(c)->screen); };
    d.screen_height = [](Connection* c) { return DisplayHeight(impl(c)->dpy, impl(c)->screen); };
    d.create = [](Connection* c, const TopLevelSpec& wanted) {
      return handle(create_surface(impl(c), wanted));
    };
    d.destroy = [](Surface* s) { destroy_surface(impl(s)); };
    d.set_title = [](Surface* s, const char* title) { x11::set_title(impl(s), title); };
    d.show = [](Surface* s, bool visible) { x11::show(impl(s), visible); };
    d.set_state = [](Surface* s, WindowState state) { x11::set_state(impl(s), state); };
    d.move_resize = [](Surface* s, const Rect& r) { x11::move_resize(impl(s), r); };
    d.resize = [](Surface* s, int cx, int cy) { x11::resize(impl(s), cx, cy); };
    d.query = [](Surface* s) { return x11::query(impl(s)); };
    d.next_event = [](Connection* c, Event* out, int timeout_ms) {
      return x11::next_event(impl(c), out, timeout_ms);
    };
    d.wake = [](Connection* c) { x11::wake(impl(c)); };
    d.fill = [](Surface* s, const Rect& r, Rgb colour, const Rect& clip) {
      x11::fill(impl(s), r, colour, clip);
    };
    d.line = [](Surface* s, int x0, int y0, int x1, int y1, Rgb colour, const Rect& clip) {
      x11::line(impl(s), x0, y0, x1, y1, colour, clip);
    };
    d.text = [](Surface* s, Font* f, int x, int baseline, const char* str, int len, Rgb colour,
                const Rect& clip) {
      x11::text(impl(s), impl(f), x, baseline, str, len, colour, clip);
    };
    d.icon = [](Surface* s, int x, int y, const uint32_t* argb, int cx, int cy, const Rect& clip) {
      x11::icon(impl(s), x, y, argb, cx, cy, clip);
    };
    d.present = [](Surface* s, const Rect& r) { x11::present(impl(s), r); };
    d.open_font = [](Connection* c, const char* face, int points) {
      return handle(x11::open_font(impl(c), face, points));
    };
    d.close_font = [](Font* f) { x11::close_font(impl(f)); };
    // Copies what measure() stored when the font was opened, so the font must still be open, but
    // nothing is measured again.
    d.font_metrics = [](Font* f, FontMetrics* out) { *out = impl(f)->metrics; };
    d.text_width = [](Font* f, const char* s, int len) { return x11::text_width(impl(f), s, len); };
    d.bell = [](Connection* c) { x11::bell(impl(c)); };
    return d;
  }();
  return driver;
}

}  // namespace pmdrv
