// The text presentation, for machines without a display: windows exist only in the
// model; message boxes and the bell go to standard error (list box lines go to
// standard output with every driver). Everything else is the null driver: it draws
// nothing.
#include "platform/pm/driver.h"
#include "platform/pm/text/line_printer.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace pmdrv {

namespace {

// The driver's own records behind the opaque handles of the table (the X11 driver
// has others of its own).
struct TextConnection {
  std::mutex mutex;
  std::condition_variable woken_cv;
  bool woken = false;
};

struct TextSurface {
  Geometry geometry{};
};

struct TextFont {
  std::string face;
};

TextConnection* conn(Connection* c) {
  return reinterpret_cast<TextConnection*>(c);
}
TextSurface* surf(Surface* s) {
  return reinterpret_cast<TextSurface*>(s);
}

// A fixed screen and fixed font metrics, so that layouts compute as on a display.
constexpr int kScreenWidth = 1024, kScreenHeight = 768;
constexpr FontMetrics kMetrics{10, 3, 13, 6, 12, 6, 10, {}};

bool next_event(Connection* connection, Event*, int timeout_ms) {
  TextConnection* c = conn(connection);
  std::unique_lock lock(c->mutex);
  if (timeout_ms < 0) {
    c->woken_cv.wait(lock, [c] { return c->woken; });
  } else if (timeout_ms > 0) {
    c->woken_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [c] { return c->woken; });
  }
  c->woken = false;
  return false;
}

void wake(Connection* connection) {
  TextConnection* c = conn(connection);
  std::lock_guard lock(c->mutex);
  c->woken = true;
  c->woken_cv.notify_all();
}

void message_box(Connection*, const char* text, const char* caption) {
  size_t caption_len = std::strlen(caption);
  if (caption_len && caption[caption_len - 1] == '\n') --caption_len;
  text::write_all(STDERR_FILENO,
                  text::line_bytes(STDERR_FILENO,
                                   text::escape_controls(text, std::strlen(text)) + ": " +
                                       text::escape_controls(caption, caption_len),
                                   0, true));
}

void bell(Connection*) {
  if (isatty(STDERR_FILENO)) (void)!::write(STDERR_FILENO, "\a", 1);
}

Driver make_text_driver() {
  Driver d{};
  d.name = "text";
  d.open = []() { return reinterpret_cast<Connection*>(new TextConnection); };
  d.close = [](Connection* c) { delete conn(c); };
  d.screen_width = [](Connection*) { return kScreenWidth; };
  d.screen_height = [](Connection*) { return kScreenHeight; };
  d.create = [](Connection*, const TopLevelSpec& wanted) {
    auto* s = new TextSurface;
    s->geometry.geometry = wanted.geometry;
    return reinterpret_cast<Surface*>(s);
  };
  d.destroy = [](Surface* s) { delete surf(s); };
  d.set_title = [](Surface*, const char*) {};
  d.show = [](Surface* s, bool visible) { surf(s)->geometry.visible = visible; };
  d.set_state = [](Surface* s, WindowState state) { surf(s)->geometry.state = state; };
  d.move_resize = [](Surface* s, const Rect& r) { surf(s)->geometry.geometry = r; };
  d.resize = [](Surface* s, int cx, int cy) {
    surf(s)->geometry.geometry.cx = cx;
    surf(s)->geometry.geometry.cy = cy;
  };
  d.query = [](Surface* s) { return surf(s)->geometry; };
  d.next_event = next_event;
  d.wake = wake;
  d.fill = [](Surface*, const Rect&, Rgb, const Rect&) {};
  d.line = [](Surface*, int, int, int, int, Rgb, const Rect&) {};
  d.text = [](Surface*, Font*, int, int, const char*, int, Rgb, const Rect&) {};
  d.icon = [](Surface*, int, int, const uint32_t*, int, int, const Rect&) {};
  d.present = [](Surface*, const Rect&) {};
  d.open_font = [](Connection*, const char* face, int) {
    return reinterpret_cast<Font*>(new TextFont{face});
  };
  d.close_font = [](Font* f) { delete reinterpret_cast<TextFont*>(f); };
  d.font_metrics = [](Font* f, FontMetrics* out) {
    *out = kMetrics;
    std::strncpy(out->face, reinterpret_cast<TextFont*>(f)->face.c_str(), sizeof out->face - 1);
  };
  d.text_width = [](Font*, const char*, int len) { return len * kMetrics.ave_char_width; };
  d.bell = bell;
  d.message_box = message_box;
  return d;
}

}  // namespace

const Driver& text_driver() {
  static const Driver driver = make_text_driver();
  return driver;
}

}  // namespace pmdrv
