// A minimal PNG writer: 8-bit RGBA, compressed with zlib. Enough for an icon or a
// screenshot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes width x height pixels, row by row from the top, each 0xAARRGGBB; false when
// the file cannot be written.
bool WritePngFile(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t width,
                  uint32_t height);
