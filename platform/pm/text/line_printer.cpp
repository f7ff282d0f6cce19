#include "platform/pm/text/line_printer.h"

#include "platform/pm/text/journal_entry.h"
#include "platform/pm/text/line_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pmdrv::text {

namespace {

// The code point of the well-formed UTF-8 sequence at the start of s and its length
// in bytes, or a length of 0 when s does not start with one.
size_t utf8_sequence(const unsigned char* s, size_t len, uint32_t* code_point) {
  const unsigned char lead = s[0];
  size_t n;
  uint32_t v, least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, v = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, v = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, v = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (len < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((s[k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[k] & 0x3F);
  }
  if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *code_point = v;
  return n;
}

bool is_c1(uint32_t c) {
  return c >= 0x80 && c <= 0x9F;
}

}  // namespace

std::string escape_controls(const char* s, size_t len) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s);
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = bytes[i];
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
    char escaped[8];
    uint32_t code_point;
    if (size_t n = utf8_sequence(bytes + i, len - i, &code_point)) {
      // A C1 character written in UTF-8 is one character: one escape.
      if (is_c1(code_point)) {
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code_point));
        out += escaped;
      } else {
        out.append(s + i, n);
      }
      i += n - 1;
    } else if (c < 0x20 || c == 0x7F || is_c1(c)) {
      // 0x80-0x9F outside a UTF-8 sequence are what an 8-bit terminal takes as C1.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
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

namespace {

bool is_journal(int fd) {
  const char* psz = std::getenv("JOURNAL_STREAM");
  unsigned long long dev, ino;
  struct stat st;
  return psz && std::sscanf(psz, "%llu:%llu", &dev, &ino) == 2 && fstat(fd, &st) == 0 &&
         st.st_dev == dev && st.st_ino == ino;
}

std::string bytes_for(int fd, const std::string& line, int ansi, bool error, bool journal) {
  // The journal's priority prefix (sd-daemon): error, or information.
  std::string prefix = journal ? (error ? "<3>" : "<6>") : "";
  if (ansi && isatty(fd)) return prefix + "\x1b[" + std::to_string(ansi) + "m" + line + "\x1b[0m\n";
  return prefix + line + "\n";
}

}  // namespace

std::string line_bytes(int fd, const std::string& line, int ansi, bool error) {
  return bytes_for(fd, line, ansi, error, is_journal(fd));
}

void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Standard output was handed to us non-blocking: wait here, never spin.
      pollfd p{fd, POLLOUT, 0};
      (void)poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void print_line(const char* s, int len, uint32_t colour, const std::string& item_fields) {
  const int ansi = ansi_colour(colour);
  const bool red = ansi == 31 || ansi == 91;  // the colour of error lines
  Line line;
  const std::string text = escape_controls(s, len);
  const bool journal = is_journal(STDOUT_FILENO);
  line.bytes = bytes_for(STDOUT_FILENO, text, ansi, red, journal);
  // Only then is libsystemd loaded: a start outside the journal maps none of it.
  if (journal) line.journal = journal_entry(text, red, item_fields);
  write_later(std::move(line));
}

}  // namespace pmdrv::text
