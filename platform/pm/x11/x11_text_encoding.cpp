// UTF-8 with a Latin-1 fallback, byte by byte.
#include "platform/pm/x11/x11_text_encoding.h"

namespace pmdrv::x11 {
namespace {

// Length of the valid UTF-8 sequence at s (at most `left` bytes), 0 when there is none.
// Overlong forms, surrogates and values beyond U+10FFFF are not valid.
int sequence_length(const unsigned char* s, int left) {
  unsigned char b = s[0];
  if (b < 0x80) return 1;
  int n;
  unsigned min;
  unsigned value;
  if ((b & 0xE0) == 0xC0) {
    n = 2, min = 0x80, value = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, min = 0x800, value = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, value = b & 0x07;
  } else {
    return 0;
  }
  if (n > left) return 0;
  for (int i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (s[i] & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string to_utf8(const char* s, int len) {
  std::string out;
  out.reserve(len);
  auto* bytes = reinterpret_cast<const unsigned char*>(s);
  for (int i = 0; i < len;) {
    int n = sequence_length(bytes + i, len - i);
    if (n > 0) {
      out.append(s + i, n);
      i += n;
    } else {
      out += static_cast<char>(0xC0 | (bytes[i] >> 6));
      out += static_cast<char>(0x80 | (bytes[i] & 0x3F));
      ++i;
    }
  }
  return out;
}

std::string utf8_to_latin1(const std::string& utf8) {
  std::string out;
  auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  int len = static_cast<int>(utf8.size());
  for (int i = 0; i < len;) {
    int n = sequence_length(bytes + i, len - i);
    if (n == 1) {
      out += utf8[i];
    } else if (n == 2 && bytes[i] <= 0xC3) {
      out += static_cast<char>(((bytes[i] & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
    } else {
      out += '?';
    }
    i += n > 0 ? n : 1;
  }
  return out;
}

}  // namespace pmdrv::x11
