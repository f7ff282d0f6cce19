// Loads libsystemd's shared object by its soname on first use. The prototypes come
// from its headers, so a changed signature fails the build, not the call.
#include "platform/systemd_library.h"

#include <dlfcn.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>

namespace platform {
namespace {

template <class Fn>
bool Bind(void* lib, const char* name, Fn* pfn) {
  *pfn = reinterpret_cast<Fn>(dlsym(lib, name));
  return *pfn != nullptr;
}

const SystemdLibrary* Load() {
  void* lib = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  static SystemdLibrary calls;
  decltype(&sd_notify) pfnNotify;
  decltype(&sd_journal_sendv) pfnSendv;
  if (!Bind(lib, "sd_notify", &pfnNotify) || !Bind(lib, "sd_journal_sendv", &pfnSendv)) {
    dlclose(lib);
    return nullptr;
  }
  calls.notify = pfnNotify;
  calls.journal_sendv = pfnSendv;
  return &calls;
}

}  // namespace

const SystemdLibrary* Systemd() {
  static const SystemdLibrary* loaded = Load();  // thread-safe, once
  return loaded;
}

}  // namespace platform
