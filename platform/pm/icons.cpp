// Icons of the program's resources, as pixels a driver can show.
#include "platform/pm/model.h"

namespace pm {

const ICONDEF* find_icon(ULONG id) {
  for (ULONG i = 0; i < ProgramResources.cIcons; ++i)
    if (ProgramResources.pIcons[i].idIcon == id) return &ProgramResources.pIcons[i];
  return nullptr;
}

std::vector<uint32_t> icon_pixels(const ICONDEF& icon) {
  // The classic 16-colour palette, in the order of the icon's digits.
  static const uint32_t palette[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                       0x808000, 0xCCCCCC, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF,
                                       0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
  std::vector<uint32_t> pixels(static_cast<size_t>(icon.cx) * icon.cy, 0);
  for (ULONG row = 0; row < icon.cy; ++row) {
    const char* line = icon.apszRows[row];
    for (ULONG col = 0; col < icon.cx && line[col]; ++col) {
      char c = line[col];
      int index = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (index >= 0) pixels[row * icon.cx + col] = 0xFF000000u | palette[index];
    }
  }
  return pixels;
}

}  // namespace pm
