#include "platform/pm/text/line_printer.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace pmdrv::text {

std::string escape_controls(const char* s, size_t len) {
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\v':
        out += "\\v";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int ansi_colour(uint32_t rgb) {
  struct Entry {
    uint32_t rgb;
    int code;
  };
  static const Entry palette[] = {{0x000000, 30}, {0x800000, 31}, {0x008000, 32}, {0x808000, 33},
                                  {0x000080, 34}, {0x800080, 35}, {0x008080, 36}, {0xC0C0C0, 37},
                                  {0x808080, 90}, {0xFF0000, 91}, {0x00FF00, 92}, {0xFFFF00, 93},
                                  {0x0000FF, 94}, {0xFF00FF, 95}, {0x00FFFF, 96}, {0xFFFFFF, 97}};
  auto channel = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
  int best = 30;
  long best_distance = -1;
  for (const Entry& e : palette) {
    long d = 0;
    for (int shift : {16, 8, 0}) {
      long diff = channel(rgb, shift) - channel(e.rgb, shift);
      d += diff * diff;
    }
    if (best_distance < 0 || d < best_distance) best_distance = d, best = e.code;
  }
  return best == 30 ? 0 : best;
}

void write_line(int fd, const std::string& line, int ansi) {
  std::string out;
  if (ansi && isatty(fd)) {
    out = "\x1b[" + std::to_string(ansi) + "m" + line + "\x1b[0m\n";
  } else {
    out = line + "\n";
  }
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace pmdrv::text
