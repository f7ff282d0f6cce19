/*
 * Runs a private Xvfb, and openbox when asked, as child processes, and offers Xlib helpers that
 * inspect windows or send them requests. Starting has a fixed order: Xvfb reports its display
 * number through a pipe, DISPLAY is set from it, and only then can the observer connect and
 * openbox be spawned, since both find the server through DISPLAY. The helpers keep no state and
 * work on the connection they are given. Stopping goes the other way, with the server last.
 */
#include "tests/platform_x11/x_server_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace xtest {
namespace {

// Spawns a program with standard output and error on /dev/null; descriptors that are
// not close-on-exec are inherited.
pid_t spawn(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Resets the caller's pid, so a second call does nothing. The guard also keeps -1 out of kill(),
// where it would mean every process this user may signal. The wait for the child has no time
// limit.
void stop_process(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Xvfb writes its display number to the descriptor once it accepts connections.
std::string read_display_number(int fd) {
  std::string number;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The 30 seconds apply to each byte, not to the whole number. If Xvfb exits early, the pipe
    // closes and read() returns 0, which also gives an empty string.
    if (poll(&p, 1, 30000) <= 0) return "";
    char c;
    if (read(fd, &c, 1) != 1) return "";
    if (c == '\n') return number;
    number += c;
  }
}

// The window manager is ready once it manages a new window: the check window it
// announces comes before it reads its first requests, and a map asked for before that
// can go unanswered. A probe that was not taken is replaced by a fresh one.
bool window_manager_ready(::Display* dpy) {
  ::Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(dpy, probe);
  XSync(dpy, False);
  bool managed = false;
  // 100 rounds of 10 ms give one probe about a second; start() retries with a new one through
  // wait_until.
  for (int i = 0; i < 100 && !managed; ++i) {
    managed = !long_property(dpy, probe, "WM_STATE").empty();
    if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XDestroyWindow(dpy, probe);
  XSync(dpy, False);
  return managed;
}

void send_to_root(::Display* dpy, ::Window w, const char* type, long l0, long l1, long l2) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, type, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = 2;  // a pager or the user, not the application
  // A window manager selects SubstructureRedirect on the root, so these masks bring the message to
  // it although the event names the client window.
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &e);
  XFlush(dpy);
}

}  // namespace

bool xvfb_installed() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (access((dir + "/Xvfb").c_str(), X_OK) == 0) return true;
  return false;
}

bool XServer::start(bool window_manager, std::string* why, const std::string& screen) {
  int fds[2];
  // The comma operator stores the message, then returns false. The write end must survive into
  // Xvfb under the same number: with fds {5, 6} the option reads -displayfd 6.
  if (pipe2(fds, 0) != 0) return *why = "no pipe", false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  xvfb_ = spawn(
      {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"});
  // This copy of the write end has to go before the read, or the pipe would stay open after Xvfb
  // died and only the timeout would end the wait.
  close(fds[1]);
  std::string number = xvfb_ > 0 ? read_display_number(fds[0]) : "";
  close(fds[0]);
  if (number.empty()) return *why = "Xvfb did not report a display", false;
  setenv("DISPLAY", (":" + number).c_str(), 1);

  XInitThreads();
  observer_ = XOpenDisplay(nullptr);
  if (!observer_) return *why = "cannot connect to Xvfb on :" + number, false;
  if (!window_manager) return true;

  openbox_ = spawn({"openbox", "--sm-disable"});
  if (openbox_ <= 0) return *why = "openbox cannot be started (Debian package openbox)", false;
  if (!wait_until([this] { return window_manager_ready(observer_); }))
    return *why = "openbox did not take over the screen", false;
  return true;
}

void XServer::stop() {
  // Closed while Xvfb still runs, because XCloseDisplay talks to the server and Xlib by default
  // exits the process on a broken connection.
  if (observer_) XCloseDisplay(observer_);
  observer_ = nullptr;
  stop_process(openbox_);
  stop_process(xvfb_);
}

std::string string_property(::Display* dpy, ::Window w, const char* property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string value;
  // The length counts 32-bit units, so at most 4096 bytes are read; a missing property or another
  // format gives an empty string.
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, property, False), 0, 1024, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 8)
    value.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return value;
}

std::vector<unsigned long> long_property(::Display* dpy, ::Window w, const char* property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, property, False), 0, 1024, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    // Xlib hands format 32 items over as longs, sign-extended.
    auto* longs = reinterpret_cast<unsigned long*>(data);
    // Where long has 64 bits, an item 0xFFFFFFFF arrives as 0xFFFFFFFFFFFFFFFF; the mask restores
    // it.
    for (unsigned long i = 0; i < count; ++i) values.push_back(longs[i] & 0xFFFFFFFFu);
  }
  if (data) XFree(data);
  return values;
}

bool has_atom(::Display* dpy, ::Window w, const char* property, const char* atom) {
  Atom wanted = XInternAtom(dpy, atom, False);
  for (unsigned long a : long_property(dpy, w, property))
    if (a == wanted) return true;
  return false;
}

uint32_t pixel_rgb(::Display* dpy, ::Window w, int x, int y) {
  XImage* image = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
  // No real pixel can equal this value, since the mask below clears the top byte.
  if (!image) return 0xFFFFFFFF;
  uint32_t rgb = XGetPixel(image, 0, 0) & 0xFFFFFF;  // Xvfb's 24-bit visual is 0xRRGGBB
  XDestroyImage(image);
  return rgb;
}

bool viewable(::Display* dpy, ::Window w) {
  XWindowAttributes a;
  // IsViewable needs the ancestors mapped too, so a mapped client inside an unmapped frame does
  // not count.
  return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

void send_delete_window(::Display* dpy, ::Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window, which decides
  // itself whether to close.
  XSendEvent(dpy, w, False, NoEventMask, &e);
  XFlush(dpy);
}

::Window find_window(::Display* dpy, const std::function<bool(::Window)>& matches) {
  std::vector<::Window> pending{DefaultRootWindow(dpy)};
  // Depth first: the children go on the end and are taken from there, so of several siblings the
  // topmost in stacking order is tried first, with its whole subtree.
  while (!pending.empty()) {
    ::Window w = pending.back();
    pending.pop_back();
    if (matches(w)) return w;
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &count)) {
      pending.insert(pending.end(), children, children + count);
      XFree(children);
    }
  }
  return 0;
}

::Window find_window_named(::Display* dpy, const std::string& name) {
  return find_window(dpy,
                     [&](::Window w) { return string_property(dpy, w, "_NET_WM_NAME") == name; });
}

void ask_to_maximize(::Display* dpy, ::Window w) {
  send_to_root(dpy, w, "_NET_WM_STATE", 1,
               static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
               static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", False)));
}

void ask_to_iconify(::Display* dpy, ::Window w) {
  send_to_root(dpy, w, "WM_CHANGE_STATE", IconicState, 0, 0);
}

}  // namespace xtest
