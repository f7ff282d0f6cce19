// Build tool: writes the program's icon resource 1, the one the main window shows,
// as a PNG of the given size (a whole multiple of the icon's own size, each icon
// pixel becoming a square block, so the drawing stays sharp).
// Usage: write_icon_png OUTPUT.png SIZE
#include <cstdio>
#include <cstdlib>

#include "platform/pm/model.h"
#include "png_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.png SIZE\n", argv[0]);
    return 2;
  }
  const ICONDEF* icon = pm::find_icon(1);
  if (!icon || icon->cx == 0 || icon->cx != icon->cy) {
    std::fprintf(stderr, "%s: the program has no square icon 1\n", argv[0]);
    return 1;
  }
  uint32_t size = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  if (size == 0 || size % icon->cx != 0) {
    std::fprintf(stderr, "%s: %s is no multiple of the icon's %lu pixels\n", argv[0], argv[2],
                 static_cast<unsigned long>(icon->cx));
    return 2;
  }
  std::vector<uint32_t> source = pm::icon_pixels(*icon);
  uint32_t scale = size / icon->cx;
  std::vector<uint32_t> pixels(static_cast<size_t>(size) * size);
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x)
      pixels[static_cast<size_t>(y) * size + x] = source[(y / scale) * icon->cx + x / scale];
  if (!WritePngFile(argv[1], pixels, size, size)) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
