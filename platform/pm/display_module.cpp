// The X11 driver is a module of its own (tavro-x11.so), loaded only when a display is
// to be opened: a start without one maps nothing of X, Xft, fontconfig or freetype.
// The module is looked for beside the program (the build tree), then where the
// install rules put it, relative to the program, so an installed copy and a build
// tree each load their own. No environment variable chooses it.
#include "platform/pm/driver.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pmdrv {

// Defined only where the X11 driver is linked in (its own tests); build/tavro has no
// definition, so the address is null and the module is loaded instead.
[[gnu::weak]] const Driver& x11_driver();

namespace {

constexpr const char kModuleName[] = "tavro-x11.so";

std::string program_directory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

// The first of the module's places that holds a file, else the installed one (which
// the message then names).
std::string module_path() {
  const std::string dir = program_directory();
  const std::string beside = dir + "/" + kModuleName;
  if (access(beside.c_str(), F_OK) == 0) return beside;
  return dir + "/" TAVRO_MODULE_DIR_FROM_BINDIR "/" + kModuleName;
}

const Driver* load_module() {
  const std::string path = module_path();
  const Driver* driver = nullptr;
  if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (auto entry = reinterpret_cast<ModuleEntry>(dlsym(module, kModuleEntry))) driver = entry();
  }
  if (!driver) {
    const char* why = dlerror();
    std::fprintf(stderr, "TAVRO: cannot load the display module %s: %s; showing the log as text\n",
                 path.c_str(), why ? why : "it has no driver");
  }
  return driver;
}

}  // namespace

const Driver* load_x11_driver() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  if (&x11_driver) return &x11_driver();
  static const Driver* loaded = load_module();  // thread-safe, once
  return loaded;
}

}  // namespace pmdrv
