// The window layer through its program-facing calls, on a real X server with a window
// manager: what the program does reaches the screen, and what the user does there
// reaches the program.
#include <gtest/gtest.h>

#include "platform/pm.h"
#include "tests/platform_x11/x_server_fixture.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

// Names the frame when it is created and is what the tests search the screen for, so both must use
// this constant.
constexpr PCSZ kTitle = "Gallowmere";
// Posted by the ticker in PumpUntil, which never dispatches it, so it does not turn up in
// client_saw.
constexpr ULONG kTick = WM_USER + 1;

// Shared by the window procedure and the tests; SetUp empties it, and a test clears it again where
// only later messages may count.
std::vector<ULONG> client_saw;

// Records each message before handling it, so that saw() also finds those that do not reach the
// default procedure.
MRESULT client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  client_saw.push_back(msg);
  switch (msg) {
    case WM_PAINT: {
      HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
      RECTL r;
      WinQueryWindowRect(hwnd, &r);
      WinFillRect(hps, &r, CLR_WHITE);
      WinDrawText(hps, -1, "Gallowmere Gallowmere", &r, CLR_RED, CLR_WHITE, DT_LEFT | DT_TOP);
      WinEndPaint(hps);
      return 0;
    }
    // The default procedure would answer with WM_QUIT, which ends the loop in PumpUntil before its
    // condition is looked at.
    case WM_CLOSE:
      return 0;  // seen; the program would end here
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

bool saw(ULONG msg) {
  return std::find(client_saw.begin(), client_saw.end(), msg) != client_saw.end();
}

class PmOnX11 : public xtest::WindowManagerTest {
 protected:
  void SetUp() override {
    xtest::WindowManagerTest::SetUp();
    // A skip or a fatal failure in the base class only returns from its own SetUp, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    client_saw.clear();
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, 0u);
    WinRegisterClass(hab_, "TAVRO", client_proc, 0, 0);
    // The main window's creation flags.
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON |
                FCF_SHELLPOSITION | FCF_TASKLIST | FCF_NOBYTEALIGN | FCF_ICON;
    // The frame is created hidden; each test chooses the placement that shows it.
    frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "TAVRO", kTitle, 0, NULLHANDLE, 1, &client_);
    ASSERT_NE(frame_, 0u);
  }
  void TearDown() override {
    // Runs after a skipped or failed SetUp as well, hence the checks for zero handles. Windows go
    // first, then the queue, then the anchor block they all depend on.
    if (frame_) WinDestroyWindow(frame_);
    if (hmq_) WinDestroyMsgQueue(hmq_);
    if (hab_) WinTerminate(hab_);
  }

  // Runs the message loop until done() holds; false when it did not within the bound.
  // A ticking thread makes the loop look at done() while no other message comes.
  bool PumpUntil(const std::function<bool()>& done) {
    std::atomic<bool> stop{false};
    // WinGetMsg blocks while the queue is empty, so without these ticks a change that sends the
    // program no message would never be noticed.
    std::thread ticker([&] {
      while (!stop) {
        WinPostMsg(client_, kTick, MPVOID, MPVOID);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    bool held = false;
    // Looked at only on a tick whose condition failed, so a condition that holds late still
    // counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QMSG qmsg;
    // WM_QUIT also ends the loop, and the result is then false.
    while (WinGetMsg(hab_, &qmsg, 0, 0, 0)) {
      if (qmsg.msg != kTick) {
        WinDispatchMsg(hab_, &qmsg);
      } else if ((held = done()) || std::chrono::steady_clock::now() > deadline) {
        break;
      }
    }
    // The ticker uses stop by reference, so it has to be told to end and be joined before this
    // function returns.
    stop = true;
    ticker.join();
    return held;
  }

  // The frame on the screen, once it is there and the window manager has taken it.
  ::Window ShownFrame() {
    ::Window w = 0;
    // The window manager sets WM_STATE when it takes a window over. On a timeout the failure is
    // recorded and w is still returned, which is why callers check it for zero.
    EXPECT_TRUE(PumpUntil([&] {
      w = xtest::find_window_named(observer(), kTitle);
      return w && !xtest::long_property(observer(), w, "WM_STATE").empty();
    }));
    return w;
  }

  SWP Pos() {
    SWP swp{};
    WinQueryWindowPos(frame_, &swp);
    return swp;
  }

  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HWND frame_ = 0, client_ = 0;
};

TEST_F(PmOnX11, FrameAppearsWithItsTitleInTheTaskList) {
  WinSetWindowPos(frame_, HWND_TOP, 0, 0, 0, 0, SWP_SHOW);
  ::Window w = ShownFrame();
  ASSERT_NE(w, 0u);
  // The property holds two strings, each with its own NUL: 5 + 1 + 5 + 1 = 12 bytes. The explicit
  // length keeps std::string from stopping at the first.
  EXPECT_EQ(xtest::string_property(observer(), w, "WM_CLASS"), std::string("tavro\0Tavro\0", 12));
  EXPECT_FALSE(xtest::has_atom(observer(), w, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(xtest::viewable(observer(), w));
}

TEST_F(PmOnX11, TextDrawnInRedIsRedOnTheScreen) {
  WinSetWindowPos(frame_, HWND_TOP, 100, 100, 400, 300, SWP_SIZE | SWP_MOVE | SWP_SHOW);
  ::Window w = ShownFrame();
  ASSERT_NE(w, 0u);
  // A screenshot of the window's top rows, where the line of text stands.
  auto red_pixels = [&] {
    int x, y;
    ::Window child;
    // The window manager may put the window inside a frame of its own, so its place on the root
    // window is asked for and not assumed to be 100, 100.
    XTranslateCoordinates(observer(), w, DefaultRootWindow(observer()), 0, 0, &x, &y, &child);
    XImage* shot =
        XGetImage(observer(), DefaultRootWindow(observer()), x, y, 400, 40, AllPlanes, ZPixmap);
    // No picture counts as no red, and PumpUntil tries again at the next tick.
    if (!shot) return 0;
    int red = 0;
    for (int row = 0; row < 40; ++row) {
      for (int col = 0; col < 400; ++col) {
        unsigned long p = XGetPixel(shot, col, row);
        unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        // The limits allow for smoothed edges: 0xE04040 counts as red, while the paler 0xFF8080
        // does not.
        if (r >= 0xC0 && g <= 0x60 && b <= 0x60) ++red;
      }
    }
    XDestroyImage(shot);
    return red;
  };
  // The picture is taken again at each tick, since the text appears only after the loop has
  // dispatched WM_PAINT.
  EXPECT_TRUE(PumpUntil([&] { return red_pixels() >= 20; })) << red_pixels() << " red pixels";
}

TEST_F(PmOnX11, WindowManagerCloseReachesTheClientAsWmClose) {
  WinSetWindowPos(frame_, HWND_TOP, 0, 0, 0, 0, SWP_SHOW);
  ::Window w = ShownFrame();
  ASSERT_NE(w, 0u);
  xtest::send_delete_window(observer(), w);
  EXPECT_TRUE(PumpUntil([] { return saw(WM_CLOSE); }));
}

TEST_F(PmOnX11, MinimiseMaximiseAndRestoreRoundTripThroughTheWindowManager) {
  // The fields run flags, cy, cx, y, x: a frame 400 wide and 300 high at 100, 100.
  const SWP placed{SWP_SIZE | SWP_MOVE | SWP_SHOW, 300, 400, 100, 100, HWND_TOP, 0, 0, 0};
  WinSetWindowPos(frame_, HWND_TOP, placed.x, placed.y, placed.cx, placed.cy, placed.fl);
  ::Window w = ShownFrame();
  ASSERT_NE(w, 0u);
  ::Display* o = observer();

  enum class OnScreen { Normal, Iconic, Maximized };
  auto on_screen = [&] {
    auto wm_state = xtest::long_property(o, w, "WM_STATE");
    // Asked before the maximised state, because a maximised window that is then minimised may keep
    // its maximised atoms.
    if (!wm_state.empty() && wm_state[0] == IconicState) return OnScreen::Iconic;
    if (xtest::has_atom(o, w, "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT") &&
        xtest::has_atom(o, w, "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_HORZ"))
      return OnScreen::Maximized;
    return OnScreen::Normal;
  };
  auto program = [&](ULONG fl) {
    // The flags are copied, since the returned function is called after this parameter is gone;
    // the frame is reached by reference.
    return [&, fl] { WinSetWindowPos(frame_, HWND_TOP, 0, 0, 0, 0, fl); };
  };
  // The steps depend on their order: each one starts from the state the step before left behind.
  struct Step {
    const char* name;
    std::function<void()> act;
    ULONG fl;  // SWP_MINIMIZE or SWP_MAXIMIZE as WinQueryWindowPos should report it
    OnScreen screen;
  } steps[] = {
      {"program maximises", program(SWP_MAXIMIZE), SWP_MAXIMIZE, OnScreen::Maximized},
      {"program minimises", program(SWP_MINIMIZE), SWP_MINIMIZE, OnScreen::Iconic},
      {"program restores", program(SWP_RESTORE), 0, OnScreen::Normal},
      {"user maximises", [&] { xtest::ask_to_maximize(o, w); }, SWP_MAXIMIZE, OnScreen::Maximized},
      {"user minimises", [&] { xtest::ask_to_iconify(o, w); }, SWP_MINIMIZE, OnScreen::Iconic},
      {"program restores again", program(SWP_RESTORE), 0, OnScreen::Normal},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Makes sure that the WM_MINMAXFRAME waited for belongs to this step.
    client_saw.clear();
    step.act();
    EXPECT_TRUE(PumpUntil([&] {
      SWP swp = Pos();
      // The screen, the program's own record and the message must all agree before the sizes are
      // worth comparing.
      if (on_screen() != step.screen || (swp.fl & (SWP_MINIMIZE | SWP_MAXIMIZE)) != step.fl ||
          !saw(WM_MINMAXFRAME))
        return false;
      XWindowAttributes a;
      XGetWindowAttributes(o, w, &a);
      // The maximised size is up to the window manager, so the program's record is held against
      // what the server reports. A normal window must match the original rectangle in both.
      if (step.screen == OnScreen::Maximized) return swp.cx == a.width && swp.cy == a.height;
      if (step.screen == OnScreen::Normal)
        return swp.x == placed.x && swp.y == placed.y && swp.cx == placed.cx &&
               swp.cy == placed.cy && a.width == placed.cx && a.height == placed.cy;
      // A minimised window has no size to check; its state is enough.
      return true;
    })) << "WinQueryWindowPos fl "
        << std::hex << Pos().fl;
  }
}

}  // namespace

// A key handled while the box waits for its next message must end the box at once,
// not at whatever message comes next.
TEST_F(PmOnX11, MessageBoxEndsWithEnterOrAClickOnOk) {
  for (bool click : {false, true}) {
    SCOPED_TRACE(click ? "click on OK" : "Enter");
    // done tells the user thread that the box has returned; needed_close tells the test that the
    // box had to be closed by force.
    std::atomic<bool> done{false}, needed_close{false};
    // WinMessageBox blocks the test's thread until it is answered, so the user acts from another
    // one.
    std::thread user([&] {
      ::Display* o = observer();
      ::Window box = 0;
      xtest::wait_until([&] {
        // The box carries its caption, the fourth argument of WinMessageBox, as its window name.
        box = xtest::find_window_named(o, "Unable to locate \"in\"");
        return box && xtest::viewable(o, box);
      });
      XEvent ev{};
      if (click) {
        // OK stands centred at the bottom of the box.
        XWindowAttributes wa;
        XGetWindowAttributes(o, box, &wa);
        ev.xbutton.window = box;
        ev.xbutton.x = wa.width / 2;
        ev.xbutton.y = wa.height - 20;
        ev.xbutton.button = Button1;
        ev.xbutton.same_screen = True;
        for (int type : {ButtonPress, ButtonRelease}) {
          ev.type = type;
          XSendEvent(o, box, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
        }
      } else {
        ev.type = KeyPress;
        ev.xkey.window = box;
        // X key events carry keycodes, which depend on the keyboard map, so the code for Return is
        // looked up.
        ev.xkey.keycode = XKeysymToKeycode(o, XK_Return);
        ev.xkey.same_screen = True;
        XSendEvent(o, box, False, KeyPressMask, &ev);
      }
      XFlush(o);
      // Closes a box that ignored the key or click, so that the test fails instead of hanging in
      // WinMessageBox.
      if (!xtest::wait_until([&] { return done.load(); })) {
        needed_close = true;
        xtest::send_delete_window(o, box);
      }
    });
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Configuration File Error",
                            "Unable to locate \"in\"", 0, MB_OK | MB_ICONHAND),
              static_cast<ULONG>(MBID_OK));
    done = true;
    // Joining comes before needed_close is read, as the thread may set it up to its end.
    user.join();
    EXPECT_FALSE(needed_close);
  }
}
