// The display module's entry: the layer finds the driver table by this name after
// loading tavro-x11.so. Everything else in the module stays hidden.
#include "platform/pm/driver.h"

extern "C" [[gnu::visibility("default")]] const pmdrv::Driver* tavro_x11_driver() {
  return &pmdrv::x11_driver();
}
