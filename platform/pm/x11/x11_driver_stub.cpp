// Placeholder until the X11 driver exists: no display can be opened.
#include "platform/pm/driver.h"

namespace pmdrv {

const Driver& x11_driver() {
  static const Driver driver = [] {
    Driver d{};
    d.name = "x11";
    d.open = []() -> Connection* { return nullptr; };
    return d;
  }();
  return driver;
}

}  // namespace pmdrv
