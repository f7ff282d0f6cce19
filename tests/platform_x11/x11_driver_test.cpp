// The X11 driver on its own, through its driver table, against a real X server.
// GoogleTest and the driver's header come before Xlib's: its macros (None, Expose)
// would shadow names in both.
#include <gtest/gtest.h>

#include "platform/pm/x11/x11_internal.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "platform/pm/x11/x11_text_encoding.h"
#include "tests/platform_x11/x_server_fixture.h"

namespace {

using pmdrv::Decoration;
using pmdrv::Event;
using pmdrv::EventType;
using pmdrv::Rect;
using pmdrv::WindowState;
using xtest::wait_until;

// The tests call the driver through this table only; they reach behind it just for the X window
// and the display connection.
const pmdrv::Driver& drv = pmdrv::x11_driver();

// Starts from a zeroed request, so the icon, owner, user pointer and shell position are off unless
// a test sets them; all the frame's controls are on.
pmdrv::TopLevelSpec frame_spec(const char* title, Rect geometry) {
  pmdrv::TopLevelSpec request{};
  request.decoration = Decoration::Frame;
  request.title = title;
  request.geometry = geometry;
  request.title_bar = request.sys_menu = request.size_border = true;
  request.min_button = request.max_button = request.task_list = true;
  return request;
}

::Window window_of(pmdrv::Surface* s) {
  // Gives the X identifier, which is valid on every connection, so the observer can look at the
  // driver's window.
  return pmdrv::x11::impl(s)->window;
}

// The server has carried out every request of the driver's connection.
void sync(pmdrv::Connection* c) {
  // The observer has a connection of its own, and the server keeps no order between two
  // connections. Without this wait it could look before the driver's requests are done. False
  // leaves the events in the queue.
  XSync(pmdrv::x11::impl(c)->dpy, False);
}

bool same_rect(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.cx == b.cx && a.cy == b.cy;
}

// The server fixture is a parameter, so the same helpers serve a bare X server and one with a
// window manager. Its members need this-> because the base class depends on the template argument.
template <class Server>
class DriverTest : public Server {
 protected:
  void SetUp() override {
    Server::SetUp();
    // A skip or failure in the base class does not stop this function by itself, and opening the
    // driver needs a running server.
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    conn_ = drv.open();
    ASSERT_NE(conn_, nullptr);
  }
  void TearDown() override {
    if (conn_) drv.close(conn_);
  }

  // Reads events until one matches; false when none came within the bound.
  template <class Match>
  bool wait_for_event(Match match) {
    return wait_until([&] {
      Event e;
      // Takes all that is waiting, without blocking. Events that do not match are used up, so a
      // later wait cannot find them.
      while (drv.next_event(conn_, &e, 0))
        if (match(e)) return true;
      return false;
    });
  }

  // Returns once the server shows the window, so that drawing and screenshots can follow. The
  // caller destroys the surface before TearDown closes the connection.
  pmdrv::Surface* shown_frame(Rect geometry) {
    pmdrv::Surface* s = drv.create(conn_, frame_spec("Gallowmere", geometry));
    drv.show(s, true);
    EXPECT_TRUE(wait_until([&] { return xtest::viewable(this->observer(), window_of(s)); }));
    return s;
  }

  pmdrv::Connection* conn_ = nullptr;
};

class X11Driver : public DriverTest<xtest::XvfbTest> {};
class X11DriverUnderWindowManager : public DriverTest<xtest::WindowManagerTest> {};

TEST(X11TextEncoding, KeepsUtf8AndTakesOtherBytesAsLatin1) {
  // Input that is not valid UTF-8 is converted byte by byte: 0xE9 becomes C3 A9, and the cut
  // sequence E2 82 becomes C3 A2 C2 82. Overlong forms and surrogates count as invalid too.
  struct Case {
    std::string in, utf8;
  } cases[] = {
      {"Gallowmere", "Gallowmere"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", "caf\xC3\xA9"},                    // Latin-1 file name
      {"\xF0\x9F\x93\xAC", "\xF0\x9F\x93\xAC"},      // four bytes
      {"\xE2\x82", "\xC3\xA2\xC2\x82"},              // cut short
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},              // overlong
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // surrogate
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  // The length is passed along, so the NUL in the last case does not end the string.
  for (const Case& c : cases)
    EXPECT_EQ(pmdrv::x11::to_utf8(c.in.data(), static_cast<int>(c.in.size())), c.utf8) << c.in;
  // The letter C3 A8 has a Latin-1 form, E8; the euro sign has none and becomes a question mark.
  EXPECT_EQ(pmdrv::x11::utf8_to_latin1("Gallowm\xC3\xA8re \xE2\x82\xAC"), "Gallowm\xE8re ?");
}

// A lost server must end the program once and plainly, not leave it looping on a dead
// connection.
TEST(X11DriverDeathTest, LostServerEndsTheProcessWithStatusOne) {
  if (!xtest::xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  // The block runs in a child process. Its other exit codes tell apart a server that did not start
  // (2), a driver that did not connect (3) and a wait that returned despite the lost server (4);
  // only status 1 with the message passes.
  EXPECT_EXIT(
      {
        xtest::XServer server;
        std::string why;
        if (!server.start(false, &why)) std::_Exit(2);
        pmdrv::Connection* c = drv.open();
        if (!c) std::_Exit(3);
        server.stop();
        Event e;
        drv.next_event(c, &e, -1);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(1), "Connection to the X server .* lost");
}

TEST_F(X11Driver, FrameCarriesTitleClassPidIconAndCloseProtocol) {
  // Two by two pixels with alpha in the top byte: opaque red, green and blue, then a fully
  // transparent one.
  const uint32_t icon[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x00000000};
  pmdrv::TopLevelSpec request = frame_spec("Gallowmere", {40, 40, 300, 200});
  request.icon_argb = icon;
  request.icon_cx = request.icon_cy = 2;
  pmdrv::Surface* s = drv.create(conn_, request);
  drv.show(s, true);
  ::Display* o = observer();
  ::Window w = window_of(s);
  ASSERT_TRUE(wait_until([&] { return xtest::viewable(o, w); }));
  EXPECT_EQ(xtest::string_property(o, w, "_NET_WM_NAME"), "Gallowmere");
  EXPECT_EQ(xtest::string_property(o, w, "WM_NAME"), "Gallowmere");
  EXPECT_EQ(xtest::string_property(o, w, "WM_CLASS"), std::string("tavro\0Tavro\0", 12));
  EXPECT_EQ(xtest::long_property(o, w, "_NET_WM_PID"),
            std::vector<unsigned long>{static_cast<unsigned long>(getpid())});
  EXPECT_TRUE(xtest::has_atom(o, w, "WM_PROTOCOLS", "WM_DELETE_WINDOW"));
  // The property holds the width, the height and then the pixels row by row, one value each.
  EXPECT_EQ(xtest::long_property(o, w, "_NET_WM_ICON"),
            (std::vector<unsigned long>{2, 2, icon[0], icon[1], icon[2], icon[3]}));

  // The same title goes out in two encodings: the newer property keeps the UTF-8 bytes C3 A8, the
  // older one gets the Latin-1 byte E8.
  drv.set_title(s, "Gallowm\xC3\xA8re");
  // The new title causes nothing that the test could wait for, so the requests are completed
  // before the properties are read.
  sync(conn_);
  EXPECT_EQ(xtest::string_property(o, w, "_NET_WM_NAME"), "Gallowm\xC3\xA8re");
  EXPECT_EQ(xtest::string_property(o, w, "WM_NAME"), "Gallowm\xE8re");
  drv.destroy(s);
}

TEST_F(X11Driver, WindowManagerHintsFollowTheDecoration) {
  pmdrv::Surface* owner = drv.create(conn_, frame_spec("Gallowmere", {0, 0, 300, 200}));
  // Each row gives a decoration and whether the window is in the task list, followed by the hints
  // that must result.
  struct Case {
    const char* name;
    Decoration decoration;
    bool task_list;
    const char* type;
    bool skip_taskbar, modal, transient, fixed_size, title;
  } cases[] = {
      {"frame", Decoration::Frame, true, "_NET_WM_WINDOW_TYPE_NORMAL", false, false, false, false,
       true},
      {"frame off the task list", Decoration::Frame, false, "_NET_WM_WINDOW_TYPE_NORMAL", true,
       false, false, false, true},
      {"dialog", Decoration::Dialog, false, "_NET_WM_WINDOW_TYPE_DIALOG", true, false, false, true,
       false},
      {"message box", Decoration::MessageBox, false, "_NET_WM_WINDOW_TYPE_DIALOG", false, true,
       true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pmdrv::TopLevelSpec request = frame_spec("x", {10, 10, 120, 80});
    request.decoration = c.decoration;
    request.task_list = c.task_list;
    // Only the message box gets an owner, so only there may the transient hint name one.
    request.owner = c.decoration == Decoration::MessageBox ? owner : nullptr;
    pmdrv::Surface* s = drv.create(conn_, request);
    // The windows are never shown: the hints must be in place before a window manager first sees
    // the window.
    sync(conn_);
    ::Display* o = observer();
    ::Window w = window_of(s);
    EXPECT_TRUE(xtest::has_atom(o, w, "_NET_WM_WINDOW_TYPE", c.type));
    EXPECT_EQ(xtest::has_atom(o, w, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"), c.skip_taskbar);
    EXPECT_EQ(xtest::has_atom(o, w, "_NET_WM_STATE", "_NET_WM_STATE_MODAL"), c.modal);
    ::Window transient_for = 0;
    XGetTransientForHint(o, w, &transient_for);
    EXPECT_EQ(transient_for, c.transient ? window_of(owner) : 0);
    XSizeHints hints{};
    long supplied;
    XGetWMNormalHints(o, w, &hints, &supplied);
    // A window is of fixed size when both limits are given and are equal in each direction.
    bool fixed = (hints.flags & PMinSize) && (hints.flags & PMaxSize) &&
                 hints.min_width == hints.max_width && hints.min_height == hints.max_height;
    EXPECT_EQ(fixed, c.fixed_size);
    auto motif = xtest::long_property(o, w, "_MOTIF_WM_HINTS");
    // Stops here if the property is missing or short, since the third value, the decorations, is
    // read next.
    ASSERT_EQ(motif.size(), 5u);
    EXPECT_EQ((motif[2] & 8) != 0, c.title);  // the title bar decoration
    drv.destroy(s);
  }
  // Destroyed last, because the message box refers to it while it exists.
  drv.destroy(owner);
}

TEST_F(X11Driver, PresentedPictureStaysWhileTheOwnerSleeps) {
  pmdrv::Surface* s = shown_frame({50, 50, 200, 150});
  ::Display* o = observer();
  ::Window root = DefaultRootWindow(o);
  // The centre of the window in root coordinates: 50 + 200 / 2 = 150 and 50 + 150 / 2 = 125.
  // Reading the root shows whatever lies on top there.
  auto on_screen = [&] { return xtest::pixel_rgb(o, root, 150, 125); };
  Rect all{0, 0, 200, 150};
  drv.fill(s, all, 0xFF0000, all);
  drv.present(s, all);
  EXPECT_TRUE(wait_until([&] { return on_screen() == 0xFF0000; }));

  // Cover and uncover the window while its thread reads no events: the server
  // redraws it from the background pixmap by itself.
  XSetWindowAttributes a{};
  // Keeps a window manager from handling the cover. At 400 by 300 from the corner it hides the
  // whole window, which spans 50 to 250 across and 50 to 200 down.
  a.override_redirect = True;
  a.background_pixel = WhitePixel(o, DefaultScreen(o));
  ::Window cover = XCreateWindow(o, root, 0, 0, 400, 300, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapWindow(o, cover);
  XSync(o, False);
  EXPECT_TRUE(wait_until([&] { return on_screen() == 0xFFFFFF; }));
  XDestroyWindow(o, cover);
  XSync(o, False);
  // The test has not called next_event since the cover went up, so red can only come back through
  // the server's own redrawing.
  EXPECT_TRUE(wait_until([&] { return on_screen() == 0xFF0000; }));

  // The model still hears of it, to draw again when it next reads.
  EXPECT_TRUE(wait_for_event([&](const Event& e) {
    return e.type == pmdrv::x11::kExposeEvent && e.surface == s && e.area.cx > 0 && e.area.cy > 0;
  }));
  drv.destroy(s);
}

TEST_F(X11Driver, LinesIncludeBothEndPoints) {
  pmdrv::Surface* s = shown_frame({50, 50, 100, 100});
  Rect all{0, 0, 100, 100};
  drv.fill(s, all, 0xFFFFFF, all);
  // From 10 to 20 means eleven pixels: 10 and 20 are blue, while 9 and 21 stay white. The vertical
  // line is checked the same way at its lower end.
  drv.line(s, 10, 10, 20, 10, 0x0000FF, all);
  drv.line(s, 30, 10, 30, 20, 0x0000FF, all);
  drv.present(s, all);
  struct Case {
    int x, y;
    uint32_t rgb;
  } cases[] = {{10, 10, 0x0000FF}, {20, 10, 0x0000FF}, {21, 10, 0xFFFFFF},
               {9, 10, 0xFFFFFF},  {30, 20, 0x0000FF}, {30, 21, 0xFFFFFF}};
  // All points are compared in each round, as the picture may not have reached the window at the
  // first look.
  EXPECT_TRUE(wait_until([&] {
    for (const Case& c : cases)
      if (xtest::pixel_rgb(observer(), window_of(s), c.x, c.y) != c.rgb) return false;
    return true;
  }));
  drv.destroy(s);
}

TEST_F(X11Driver, TextIsDrawnInItsColourInsideTheClip) {
  pmdrv::Surface* s = shown_frame({50, 50, 200, 60});
  pmdrv::Font* font = drv.open_font(conn_, "Helv", 18);
  ASSERT_NE(font, nullptr);
  Rect all{0, 0, 200, 60};
  Rect left_half{0, 0, 100, 60};
  drv.fill(s, all, 0xFFFFFF, all);
  // Twenty capital Ms at this size run well past x = 100, so without the clip they would colour
  // the right half.
  drv.text(s, font, 4, 40, "MMMMMMMMMMMMMMMMMMMM", 20, 0xFF0000, left_half);
  drv.present(s, all);
  XSync(observer(), False);
  EXPECT_TRUE(wait_until([&] {
    XImage* image = XGetImage(observer(), window_of(s), 0, 0, 200, 60, AllPlanes, ZPixmap);
    if (!image) return false;
    int red_inside = 0, drawn_outside = 0;
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 200; ++x) {
        unsigned long p = XGetPixel(image, x, y) & 0xFFFFFF;
        // Inside, only pure red counts and blended edges are left out; outside, one pixel that is
        // not white is enough to fail.
        if (x < 100 && p == 0xFF0000) ++red_inside;
        if (x >= 100 && p != 0xFFFFFF) ++drawn_outside;
      }
    }
    XDestroyImage(image);
    return red_inside > 20 && drawn_outside == 0;
  }));
  drv.close_font(font);
  drv.destroy(s);
}

TEST_F(X11Driver, WindowManagerCloseBecomesCloseEvent) {
  int marker = 0;
  pmdrv::TopLevelSpec request = frame_spec("Gallowmere", {0, 0, 200, 100});
  // The driver hands this pointer back with each event of the surface, so its address is all that
  // matters.
  request.user = &marker;
  pmdrv::Surface* s = drv.create(conn_, request);
  drv.show(s, true);
  // The request is sent straight to the window, so no window manager has to be running.
  xtest::send_delete_window(observer(), window_of(s));
  EXPECT_TRUE(wait_for_event([&](const Event& e) {
    return e.type == EventType::Close && e.surface == s && e.user == &marker;
  }));
  drv.destroy(s);
}

// The driver reads a window's geometry with a round trip when the window manager
// changes its state; an event that another client sends meanwhile arrives before the
// reply and waits in Xlib's queue, where the socket does not tell of it. Under load
// that is where a click or a key for a message box landed.
TEST_F(X11Driver, EventThatCameWithAReplyEndsTheNextWait) {
  pmdrv::Surface* s = drv.create(conn_, frame_spec("Gallowmere", {0, 0, 200, 100}));
  drv.show(s, true);
  sync(conn_);
  Event e;
  // Empties the queue first, so that the events of the show cannot end the wait under test.
  while (drv.next_event(conn_, &e, 0)) {
  }
  // A change of the state property makes the driver look at the window again: the
  // first round trip of that look lets the close request in before the next reply.
  static ::Display* observer_for_hook;
  static ::Window box_for_hook;
  // Xlib takes a plain function pointer for the hook, and a lambda that captures does not convert
  // to one, so the values pass through statics.
  observer_for_hook = observer();
  box_for_hook = window_of(s);
  XSetAfterFunction(pmdrv::x11::impl(conn_)->dpy, [](::Display* dpy) {
    // The hook would run after every Xlib call on this connection; removing itself first makes it
    // send a single close request.
    XSetAfterFunction(dpy, nullptr);
    xtest::send_delete_window(observer_for_hook, box_for_hook);
    // Returns only when the server has processed the request, so the close event is on its way
    // before the driver asks its next question.
    XSync(observer_for_hook, False);
    return 0;
  });
  std::vector<unsigned long> states =
      xtest::long_property(observer(), window_of(s), "_NET_WM_STATE");
  // Writing back the same atoms is enough, since the server reports a property change even when
  // the value stays the same. Xlib expects 32-bit property data as an array of long.
  std::vector<long> same(states.begin(), states.end());
  XChangeProperty(observer(), window_of(s), XInternAtom(observer(), "_NET_WM_STATE", False),
                  XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(same.data()),
                  static_cast<int>(same.size()));
  XSync(observer(), False);

  // The bound only ends a wait that would otherwise last for ever.
  bool closed = false;
  while (!closed && drv.next_event(conn_, &e, 30000)) closed = e.type == EventType::Close;
  // A close event left behind in Xlib's queue would let the wait run out and leave this false.
  EXPECT_TRUE(closed);
  drv.destroy(s);
}

TEST_F(X11Driver, WakeEndsAWaitFromAnotherThread) {
  // The call may come before or after the wait below begins; in both cases the wait has to end,
  // and without an event.
  std::thread waker([this] { drv.wake(conn_); });
  Event e;
  EXPECT_FALSE(drv.next_event(conn_, &e, -1));
  waker.join();
}

TEST_F(X11Driver, FontsFollowTheOldFaceNames) {
  struct Case {
    const char* face;
    int points;
    bool monospace;
  } cases[] = {
      {"Helv", 8, false},
      {"Tms Rmn", 10, false},
      {"Courier", 10, true},
      {"System Proportional", 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    pmdrv::Font* f = drv.open_font(conn_, c.face, c.points);
    ASSERT_NE(f, nullptr);
    pmdrv::FontMetrics m;
    drv.font_metrics(f, &m);
    EXPECT_GT(std::strlen(m.face), 0u);
    // Points become pixels at 96 per inch, rounded to the nearest: 8 points give 10.67, so 11, and
    // 10 points give 13.33, so 13.
    EXPECT_EQ(m.em_height, std::lround(c.points * 96 / 72.0));  // Xvfb sets no Xft.dpi
    EXPECT_EQ(m.height, m.ascent + m.descent);
    EXPECT_GT(m.ascent, m.x_height);
    EXPECT_GT(m.x_height, 0);
    EXPECT_GT(m.ave_char_width, 0);
    EXPECT_GE(m.max_char_width, m.ave_char_width);
    // Narrow and wide letters take the same room only in a font of fixed pitch.
    bool fixed_pitch = drv.text_width(f, "iiii", 4) == drv.text_width(f, "MMMM", 4);
    EXPECT_EQ(fixed_pitch, c.monospace);
    // A Latin-1 name on disk measures as its characters.
    EXPECT_EQ(drv.text_width(f, "caf\xE9", 4), drv.text_width(f, "caf\xC3\xA9", 5));
    drv.close_font(f);
  }
}

TEST_F(X11DriverUnderWindowManager, StatesRoundTripThroughTheWindowManager) {
  pmdrv::Surface* s = shown_frame({100, 100, 400, 300});
  // The window manager may still move or resize the window while taking it over, so the normal
  // rectangle is read only afterwards.
  ASSERT_TRUE(wait_until(
      [&] { return !xtest::long_property(observer(), window_of(s), "WM_STATE").empty(); }));
  const Rect normal = drv.query(s).geometry;
  // The state as a Configure event and as query() tells it, and the geometry it gives.
  auto reached = [&](WindowState state, const pmdrv::Geometry& g) {
    // A maximised window must have grown both ways, a normal one must be back at exactly its old
    // rectangle, and a minimised one is judged by its state alone.
    switch (state) {
      case WindowState::Maximized:
        return g.state == state && g.geometry.cx > normal.cx && g.geometry.cy > normal.cy;
      case WindowState::Normal:
        return g.state == state && same_rect(g.geometry, normal);
      default:
        return g.state == state;
    }
  };
  // In this order, starting from normal, each of the six changes between the three states happens
  // once, including from minimised straight to maximised.
  for (WindowState state : {WindowState::Maximized, WindowState::Minimized, WindowState::Normal,
                            WindowState::Minimized, WindowState::Maximized, WindowState::Normal}) {
    SCOPED_TRACE(static_cast<int>(state));
    drv.set_state(s, state);
    // Starts empty for each state, so a report read in the step before cannot count for this one.
    pmdrv::Geometry last_reported{};
    EXPECT_TRUE(wait_until([&] {
      Event e;
      while (drv.next_event(conn_, &e, 0))
        if (e.type == EventType::Configure) last_reported = e.geometry;
      // The events and the query have to agree; testing one alone would miss a driver that updates
      // only the other.
      return reached(state, last_reported) && reached(state, drv.query(s));
    })) << "reported state "
        << static_cast<int>(last_reported.state) << ", queried state "
        << static_cast<int>(drv.query(s).state);
  }
  drv.destroy(s);
}

TEST_F(X11DriverUnderWindowManager, HiddenWindowTakesItsStateWhenShown) {
  for (WindowState state : {WindowState::Maximized, WindowState::Minimized}) {
    SCOPED_TRACE(static_cast<int>(state));
    pmdrv::Surface* s = drv.create(conn_, frame_spec("Gallowmere", {100, 100, 400, 300}));
    drv.set_state(s, state);
    // Checked without waiting: while the window is hidden the driver itself has to remember the
    // state asked for.
    EXPECT_EQ(drv.query(s).state, state);
    EXPECT_FALSE(drv.query(s).visible);
    drv.show(s, true);
    // WM_STATE knows no maximised value; such a window is in NormalState, and its maximising is
    // recorded in _NET_WM_STATE.
    unsigned long wm_state = state == WindowState::Minimized ? IconicState : NormalState;
    EXPECT_TRUE(wait_until([&] {
      auto property = xtest::long_property(observer(), window_of(s), "WM_STATE");
      return !property.empty() && property[0] == wm_state && drv.query(s).state == state;
    }));
    if (state == WindowState::Maximized) {
      // Far above the 400 asked for, so the window really took the screen's width and did not just
      // report the state.
      EXPECT_GT(drv.query(s).geometry.cx, 1000);
    }
    EXPECT_TRUE(drv.query(s).visible);
    drv.destroy(s);
  }
}

TEST_F(X11DriverUnderWindowManager, RestoreThenHideKeepsTheRestoredState) {
  // What the placement save does to a maximised window before it is destroyed.
  pmdrv::Surface* s = shown_frame({100, 100, 400, 300});
  ASSERT_TRUE(wait_until([&] { return drv.query(s).state == WindowState::Normal; }));
  drv.set_state(s, WindowState::Maximized);
  ASSERT_TRUE(wait_until([&] { return drv.query(s).state == WindowState::Maximized; }));
  drv.set_state(s, WindowState::Normal);
  // Follows at once, without waiting for the window manager to carry out the restore, so the state
  // asked for must not be lost to the hide.
  drv.show(s, false);
  EXPECT_EQ(drv.query(s).state, WindowState::Normal);
  EXPECT_FALSE(drv.query(s).visible);

  drv.show(s, true);
  EXPECT_TRUE(wait_until([&] {
    Event e;
    // The events are read only to let the driver take in what the window manager changed; the
    // answer comes from the query.
    while (drv.next_event(conn_, &e, 0)) {
    }
    // Shown again, the window must be normal in the driver's record and also free of the maximised
    // atom on the server.
    pmdrv::Geometry g = drv.query(s);
    return g.state == WindowState::Normal && g.geometry.cx == 400 &&
           !xtest::has_atom(observer(), window_of(s), "_NET_WM_STATE",
                            "_NET_WM_STATE_MAXIMIZED_VERT");
  }));
  drv.destroy(s);
}

TEST_F(X11DriverUnderWindowManager, MoveResizePlacesTheWindowItself) {
  // Differs from the request below in place and in size, so neither can match by chance.
  const Rect wanted{150, 170, 320, 240};
  for (bool before_show : {true, false}) {
    SCOPED_TRACE(before_show ? "before show" : "after show");
    pmdrv::TopLevelSpec request = frame_spec("Gallowmere", {0, 0, 200, 100});
    // Asks for a position chosen by the system; the explicit rectangle has to win over it, whether
    // it comes before or after the window is shown.
    request.shell_position = true;
    pmdrv::Surface* s = drv.create(conn_, request);
    if (before_show) drv.move_resize(s, wanted);
    drv.show(s, true);
    // Once WM_STATE is there the window manager has placed the window, so the later move acts on a
    // window that is already managed.
    ASSERT_TRUE(wait_until(
        [&] { return !xtest::long_property(observer(), window_of(s), "WM_STATE").empty(); }));
    if (!before_show) drv.move_resize(s, wanted);
    EXPECT_TRUE(wait_until([&] { return same_rect(drv.query(s).geometry, wanted); }));
    drv.destroy(s);
  }
}

}  // namespace
