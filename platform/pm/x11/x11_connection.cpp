// The connection of one anchor block to the X server: opening it, the process-wide
// error handlers, waiting for input and waking a waiting thread.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/pm/x11/x11_internal.h"

namespace pmdrv::x11 {
namespace {

const char* const kAtomNames[kAtomCount] = {
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_STATE",
    "UTF8_STRING",
    "_NET_WM_NAME",
    "_NET_WM_PID",
    "_NET_WM_ICON",
    "_NET_WM_STATE",
    "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER",
    "_NET_WM_STATE_MODAL",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_MOTIF_WM_HINTS",
};

// The server is gone: every connection of the process is dead, and Xlib would exit
// anyway after this handler returns. End at once, without running destructors that
// other threads may still be using.
int on_io_error(::Display* dpy) {
  std::fprintf(stderr, "Connection to the X server %s lost\n", DisplayString(dpy));
  std::fflush(stdout);
  _exit(1);
}

// A window destroyed by its owner while requests for it were still on their way is a
// race, not a fault. Other errors are reported and the program goes on.
int on_error(::Display* dpy, XErrorEvent* e) {
  if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
  char text[128];
  XGetErrorText(dpy, e->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d.%d)\n", text, e->request_code, e->minor_code);
  return 0;
}

double screen_dpi(::Display* dpy) {
  const char* value = XGetDefault(dpy, "Xft", "dpi");
  if (value) {
    double dpi = std::strtod(value, nullptr);
    if (dpi > 0) return dpi;
  }
  return 96;
}

}  // namespace

X11Connection* open_connection() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetIOErrorHandler(on_io_error);
    XSetErrorHandler(on_error);
  });

  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  // Colours are computed from the visual's masks; a display without true colour (an
  // 8-bit palette) gets the text presentation.
  if (DefaultVisual(dpy, DefaultScreen(dpy))->c_class != TrueColor) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  fcntl(ConnectionNumber(dpy), F_SETFD, FD_CLOEXEC);
  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    XCloseDisplay(dpy);
    return nullptr;
  }

  auto* c = new X11Connection;
  c->dpy = dpy;
  c->screen = DefaultScreen(dpy);
  c->root = RootWindow(dpy, c->screen);
  c->visual = DefaultVisual(dpy, c->screen);
  c->colormap = DefaultColormap(dpy, c->screen);
  c->depth = DefaultDepth(dpy, c->screen);
  c->wake_fd = wake_fd;
  c->dpi = screen_dpi(dpy);
  XInternAtoms(dpy, const_cast<char**>(kAtomNames), kAtomCount, False, c->atoms);
  return c;
}

void close_connection(X11Connection* c) {
  while (!c->surfaces.empty()) destroy_surface(c->surfaces.back());
  XCloseDisplay(c->dpy);
  close(c->wake_fd);
  delete c;
}

void wake(X11Connection* c) {
  const uint64_t one = 1;
  while (write(c->wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool wait_for_input(X11Connection* c, int timeout_ms) {
  // A reply read since the last look (a window's geometry, say) may have brought
  // events along: they wait in Xlib's queue, and the socket says nothing of them.
  if (XQLength(c->dpy) > 0) return true;
  pollfd fds[2] = {{ConnectionNumber(c->dpy), POLLIN, 0}, {c->wake_fd, POLLIN, 0}};
  int n = poll(fds, 2, timeout_ms);
  if (n <= 0) return false;
  if (fds[1].revents & POLLIN) {
    uint64_t count;
    while (read(c->wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    return false;
  }
  return true;
}

void bell(X11Connection* c) {
  XBell(c->dpy, 0);
  XFlush(c->dpy);
}

}  // namespace pmdrv::x11
