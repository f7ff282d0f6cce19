// The real tavro with an X display: its activity lines on standard output too, and
// where its window appears for a placement file.
#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"
#include "tests/platform_x11/x_server_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kScreenCx = 1280, kScreenCy = 1024;  // the fixture's Xvfb
constexpr unsigned long SWP_SIZE = 0x1, SWP_MOVE = 0x2, SWP_SHOW = 0x8;

// A TAVRO.SWP record in its file layout: fl, cy, cx, y, x (bottom-left origin) and four
// fields that play no part.
std::string Record(unsigned long fl, long cy, long cx, long y, long x) {
  std::string bytes;
  for (long l : {static_cast<long>(fl), cy, cx, y, x, 0L, 0L, 0L, 0L})
    for (int i = 0; i < 4; i++) bytes += static_cast<char>((l >> (8 * i)) & 0xFF);
  return bytes;
}

struct Placed {
  int x, y, cx, cy;  // screen coordinates of the window itself, top-left origin
};

Placed WhereIs(::Display* dpy, ::Window w) {
  ::Window root, child;
  int x, y;
  unsigned cx, cy, border, depth;
  XGetGeometry(dpy, w, &root, &x, &y, &cx, &cy, &border, &depth);
  XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child);
  return {x, y, static_cast<int>(cx), static_cast<int>(cy)};
}

// Whether the window asks the window manager to keep the place the program gave it.
bool ProgramPlaced(::Display* dpy, ::Window w) {
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(dpy, w, &hints, &supplied);
  return hints.flags & (USPosition | PPosition);
}

class TavroOnX : public xtest::WindowManagerTest {
 protected:
  void SetUp() override {
    xtest::WindowManagerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpMailDirectory(dir.path);
  }
  void TearDown() override {
    if (run.pid > 0) {
      EXPECT_EQ(StopTavro(run), 0);
    }
  }
  void Start() {
    run = StartTavro(dir.path, true);
    ASSERT_GT(run.pid, 0);
  }
  // The main window (no dialog or panel) once the window manager shows it, or 0.
  ::Window ShownMainWindow() {
    ::Window w = 0;
    xtest::wait_until([&] {
      w = xtest::find_window_named(observer(), "Gallowmere");
      return w && xtest::viewable(observer(), w) &&
             xtest::has_atom(observer(), w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL");
    });
    return w && xtest::viewable(observer(), w) ? w : 0;
  }

  TestDirectory dir;
  TavroRun run;
};

// A redirect (or a desktop session's journal) keeps what the window's 500 lines drop.
TEST_F(TavroOnX, ActivityLinesAlsoGoToStandardOutput) {
  Start();
  ASSERT_NE(ShownMainWindow(), 0u);
  WriteTextFile(dir.path / "inbound" / "SHOWN.MO0", "mail with a window");
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail", 2)) << ReadTextFile(dir.path / "stdout.log");

  std::vector<std::string> lines = ActivityLines(run);
  std::vector<std::string> expected = {
      "Ready",
      "Waiting for mail",
      "New mail to process",
      "Moved " + (dir.path / "inbound" / "SHOWN.MO0").string(),
      "Starting " + (dir.path / "toss.sh").string(),
      (dir.path / "toss.sh").string() + " ended",
      "Waiting for mail",
  };
  EXPECT_EQ(lines, expected);
  // Off a terminal, without colour.
  EXPECT_EQ(ReadTextFile(dir.path / "stdout.log").find('\x1b'), std::string::npos);
}

struct PlacementCase {
  const char* pszName;
  std::string strRecord;
  bool fRecordPlace;  // shown at the record's place, or where the window manager puts it
};

void PrintTo(const PlacementCase& c, std::ostream* pos) {
  *pos << c.pszName;
}

class PlacementOnX : public TavroOnX, public testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementOnX, WindowIsShownWithinReach) {
  WriteTextFile(dir.path / "TAVRO.SWP", GetParam().strRecord);
  Start();

  ::Window w = ShownMainWindow();
  ASSERT_NE(w, 0u) << "the main window is not shown";
  Placed placed = WhereIs(observer(), w);
  EXPECT_EQ(ProgramPlaced(observer(), w), GetParam().fRecordPlace);
  if (GetParam().strRecord != std::string(36, '\0')) {
    EXPECT_EQ(placed.cx, 400);
    EXPECT_EQ(placed.cy, 300);
  }
  if (GetParam().fRecordPlace) {
    EXPECT_EQ(placed.x, 100);
    EXPECT_EQ(placed.y, kScreenCy - (100 + 300));
  } else {
    EXPECT_TRUE(placed.x >= 0 && placed.y >= 0 && placed.x + placed.cx <= kScreenCx &&
                placed.y + placed.cy <= kScreenCy)
        << placed.x << "," << placed.y << " " << placed.cx << "x" << placed.cy;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, PlacementOnX,
    testing::Values(PlacementCase{"OnScreenRecordRestoresExactly",
                                  Record(SWP_SHOW | SWP_MOVE | SWP_SIZE, 300, 400, 100, 100), true},
                    PlacementCase{"ZeroedRecordIsShown", std::string(36, '\0'), false},
                    PlacementCase{"RecordWithoutShowIsShownInItsPlace",
                                  Record(SWP_MOVE | SWP_SIZE, 300, 400, 100, 100), true},
                    PlacementCase{"OffScreenRecordKeepsItsSizeWhereTheWindowManagerPutsIt",
                                  Record(SWP_SHOW | SWP_MOVE | SWP_SIZE, 300, 400, 5000, 5000),
                                  false}),
    [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
