// State of the platform layer lives as long as the process: worker threads may still
// call the layer while static destructors run after main returns, so none of it is
// ever destroyed.
#pragma once

namespace platform {

template <class T>
T& Immortal() {
  static T* p = new T;
  return *p;
}

}  // namespace platform
