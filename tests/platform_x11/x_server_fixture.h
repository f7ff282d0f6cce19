// A private X server for the tests: Xvfb on a free display, openbox on it when a
// window manager is needed, and a second connection that looks at the windows the way
// another client (or the window manager) would.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace xtest {

// Polls until the condition holds; false after a generous bound.
template <class Condition>
bool wait_until(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class XServer {
 public:
  ~XServer() { stop(); }
  // Starts Xvfb (and openbox) and points DISPLAY at it; false with *why on failure.
  // screen: Xvfb's screen, "widthxheightxdepth".
  bool start(bool window_manager, std::string* why, const std::string& screen = "1280x1024x24");
  void stop();
  ::Display* observer() const { return observer_; }

 private:
  pid_t xvfb_ = -1;
  pid_t openbox_ = -1;
  ::Display* observer_ = nullptr;
};

bool xvfb_installed();

// Through the observer connection.
std::string string_property(::Display* dpy, ::Window w, const char* property);
std::vector<unsigned long> long_property(::Display* dpy, ::Window w, const char* property);
bool has_atom(::Display* dpy, ::Window w, const char* property, const char* atom);
uint32_t pixel_rgb(::Display* dpy, ::Window w, int x, int y);
bool viewable(::Display* dpy, ::Window w);
void send_delete_window(::Display* dpy, ::Window w);
// The first window, from the root down, for which matches(window) holds, or 0.
::Window find_window(::Display* dpy, const std::function<bool(::Window)>& matches);
// The top-level client window whose _NET_WM_NAME is name, or 0.
::Window find_window_named(::Display* dpy, const std::string& name);
// What a user's click on the title bar's buttons asks of the window manager.
void ask_to_maximize(::Display* dpy, ::Window w);
void ask_to_iconify(::Display* dpy, ::Window w);

// One Xvfb per test suite, with or without a window manager. Tests skip only when Xvfb
// is not installed.
template <bool kWindowManager>
class XServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!xvfb_installed()) return;
    server_ = new XServer;
    started_ = server_->start(kWindowManager, &why_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_TRUE(started_) << why_;
  }
  static ::Display* observer() { return server_->observer(); }

 private:
  static inline XServer* server_ = nullptr;
  static inline bool started_ = false;
  static inline std::string why_;
};

using XvfbTest = XServerTest<false>;
using WindowManagerTest = XServerTest<true>;

}  // namespace xtest
