/*
 * Builds the whole PNG in memory, then writes it in one go: signature, header chunk, one chunk of
 * zlib-compressed rows, and an empty end chunk. The target is opened only after compression
 * succeeded, so an earlier failure leaves an existing file untouched.
 */
#include "png_file.h"

#include <fstream>

#include <zlib.h>

namespace {

void PutBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  // The checksum covers type and data but not the length, so these two are joined first.
  std::string typed = std::string(type, 4) + data;
  out += typed;
  PutBigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                static_cast<uInt>(typed.size()))));
}

}  // namespace

bool WritePngFile(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t width,
                  uint32_t height) {
  if (pixels.size() != static_cast<size_t>(width) * height) return false;
  std::string header;
  PutBigEndian(header, width);
  PutBigEndian(header, height);
  // The explicit length keeps the zero bytes, at which a C string would end.
  header +=
      std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';  // filter type None
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t argb = pixels[static_cast<size_t>(y) * width + x];
      // Turns 0xAARRGGBB into R, G, B, A: 0x80112233 becomes the bytes 11 22 33 80.
      for (int shift : {16, 8, 0, 24}) raw += static_cast<char>((argb >> shift) & 0xFF);
    }
  }
  std::string png("\x89PNG\r\n\x1a\n", 8);
  PutChunk(png, "IHDR", header);
  uLongf cbPacked = compressBound(raw.size());
  std::string packed(cbPacked, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &cbPacked,
                reinterpret_cast<const Bytef*>(raw.data()), raw.size(), Z_BEST_COMPRESSION) != Z_OK)
    return false;
  // The buffer had the worst-case size; compress2 has set cbPacked to the real one.
  packed.resize(cbPacked);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", "");
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(png.data(), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(file.flush());
}
