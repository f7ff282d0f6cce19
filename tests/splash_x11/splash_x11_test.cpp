// The start-up panel of the real program on a real X server with a window manager:
// centred on the screen, drawn as its template says, gone after its second and a half
// while the main window stays, and gone at once with a process whose start is refused.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "spine_test_support.h"
#include "tests/mail_e2e/tavro_run.h"
#include "tests/platform_x11/x_server_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rectangles of the panel's template, in dialog units from its lower-left corner.
struct UnitRect {
  int x, y, cx, cy;
};
constexpr UnitRect kPanel{0, 0, 218, 83};
constexpr UnitRect kProductLine{32, 62, 154, 8};
constexpr UnitRect kNoticeArea{8, 23, 202, 25};
constexpr UnitRect kNoticeLines[] = {{8, 40, 198, 7}, {8, 32, 198, 7}, {8, 24, 198, 7}};
constexpr UnitRect kOkButton{90, 4, 40, 14};
constexpr UnitRect kFace{4, 50, 2, 2};  // between the raised border and the framed areas

// Pixels from the top left, right and bottom edges exclusive.
struct Box {
  int x0, y0, x1, y1;
};

bool Reddish(uint32_t rgb) {
  int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  return r - std::max(g, b) > 0x60;
}
bool Bluish(uint32_t rgb) {
  int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  return b - std::max(r, g) > 0x60;
}
bool Dark(uint32_t rgb) {
  return (rgb >> 16 & 0xFF) < 0x50 && (rgb >> 8 & 0xFF) < 0x50 && (rgb & 0xFF) < 0x50;
}

// A screenshot of the panel, and the dialog units it was laid out in: a unit is a
// quarter of the system font's average character width across and an eighth of its
// line height up, found back from the panel's size.
struct PanelShot {
  int cx = 0, cy = 0;
  int cxChar = 0, cyLine = 0;
  std::vector<uint32_t> pixels;

  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * cx + x]; }
  Box BoxOf(const UnitRect& r) const {
    int x = (r.x * cxChar + 2) / 4, w = (r.cx * cxChar + 2) / 4;
    int y = (r.y * cyLine + 4) / 8, h = (r.cy * cyLine + 4) / 8;
    return {x, cy - (y + h), x + w, cy - y};
  }
  template <class Pred>
  int Count(const Box& b, Pred pred) const {
    int c = 0;
    for (int y = b.y0; y < b.y1; ++y)
      for (int x = b.x0; x < b.x1; ++x) c += pred(At(x, y));
    return c;
  }
};

bool TakeShot(::Display* dpy, ::Window w, PanelShot* shot) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return false;
  XImage* image = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return false;
  *shot = PanelShot{};
  shot->cx = a.width, shot->cy = a.height;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      shot->pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
  XDestroyImage(image);
  for (int c = 1; c < 64 && !shot->cxChar; ++c)
    if ((kPanel.cx * c + 2) / 4 == shot->cx) shot->cxChar = c;
  for (int c = 1; c < 64 && !shot->cyLine; ++c)
    if ((kPanel.cy * c + 4) / 8 == shot->cy) shot->cyLine = c;
  return shot->cxChar && shot->cyLine;
}

// The panel: tavro's dialog window without a title.
::Window FindPanel(::Display* dpy, pid_t pid) {
  return xtest::find_window(dpy, [&](::Window w) {
    std::vector<unsigned long> pids = xtest::long_property(dpy, w, "_NET_WM_PID");
    return !pids.empty() && pids[0] == static_cast<unsigned long>(pid) &&
           xtest::has_atom(dpy, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG") &&
           xtest::string_property(dpy, w, "_NET_WM_NAME").empty();
  });
}

// Windows come and go while the tests look at them: a request about a window that is
// gone fails, and that is an answer, not an error that ends the test.
int IgnoreXError(::Display*, XErrorEvent*) {
  return 0;
}

// A placement file that puts the main window in the lower-left corner, 300 by 150,
// clear of the panel in the middle.
void WriteCornerPlacement() {
  const uint32_t aulSwp[9] = {0x0001 | 0x0002 | 0x0008, 150, 300, 0, 0, 0, 0, 0, 0};
  WriteFileBytes("TAVRO.SWP", std::string(reinterpret_cast<const char*>(aulSwp), sizeof aulSwp));
}

struct ScreenCase {
  const char* pszName;
  int cx, cy;
};

class SplashOnScreenTest : public testing::TestWithParam<ScreenCase> {
 protected:
  void SetUp() override {
    if (!xtest::xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    std::string strWhy;
    std::string strScreen =
        std::to_string(GetParam().cx) + "x" + std::to_string(GetParam().cy) + "x24";
    ASSERT_TRUE(server_.start(true, &strWhy, strScreen)) << strWhy;
    XSetErrorHandler(IgnoreXError);
  }
  void TearDown() override {
    if (run_.pid > 0) StopTavro(run_);
  }
  ::Display* Observer() { return server_.observer(); }

  TempWorkDir dir_;
  xtest::XServer server_;
  TavroRun run_;
};

TEST_P(SplashOnScreenTest, IsCentredDrawnAndGoneWhileTheMainWindowStays) {
  SetUpMailDirectory(dir_.Path());
  WriteCornerPlacement();
  run_ = StartTavro(dir_.Path(), true);
  ASSERT_GT(run_.pid, 0);

  // Found once its product line is on the screen.
  ::Display* o = Observer();
  ::Window panel = 0;
  PanelShot shot;
  ASSERT_TRUE(xtest::wait_until([&] {
    panel = FindPanel(o, run_.pid);
    return panel && TakeShot(o, panel, &shot) && shot.Count(shot.BoxOf(kProductLine), Reddish) > 0;
  })) << "no panel with a red product line";
  const Clock::time_point seen = Clock::now();
  RecordProperty("panel_px", std::to_string(shot.cx) + "x" + std::to_string(shot.cy));

  int x = 0, y = 0;
  ::Window child;
  XTranslateCoordinates(o, panel, DefaultRootWindow(o), 0, 0, &x, &y, &child);
  const int cxScreen = GetParam().cx, cyScreen = GetParam().cy;
  EXPECT_EQ(x, (cxScreen - shot.cx) / 2);
  // The window layer counts y from the bottom, X from the top.
  EXPECT_EQ(cyScreen - (y + shot.cy), (cyScreen - shot.cy) / 2);

  // Red only in the product line, blue only in the notice lines.
  const Box product = shot.BoxOf(kProductLine), notices = shot.BoxOf(kNoticeArea);
  EXPECT_GT(shot.Count(product, Reddish), 20);
  EXPECT_EQ(shot.Count(product, Bluish), 0);
  EXPECT_EQ(shot.Count(notices, Reddish), 0);
  for (const UnitRect& line : kNoticeLines)
    EXPECT_GT(shot.Count(shot.BoxOf(line), Bluish), 20) << "notice line at " << line.y;
  // The OK button: the default button's black outline, and its text.
  const Box ok = shot.BoxOf(kOkButton);
  const int yMiddle = (ok.y0 + ok.y1) / 2;
  EXPECT_EQ(shot.At(ok.x0, yMiddle), 0x000000u);
  EXPECT_EQ(shot.At(ok.x1 - 1, yMiddle), 0x000000u);
  EXPECT_GT(shot.Count(Box{ok.x0 + 4, ok.y0 + 4, ok.x1 - 4, ok.y1 - 4}, Dark), 5);
  // The pale grey face, and the sunken frame's dark left edge beside the notice area.
  const Box face = shot.BoxOf(kFace);
  EXPECT_EQ(shot.At(face.x0, face.y0), 0xCCCCCCu);
  EXPECT_EQ(shot.At(notices.x0 - 1, (notices.y0 + notices.y1) / 2), 0x808080u);

  // The panel's thread sleeps and reads no events: what another window covered is
  // drawn again by the server itself.
  ::Window cover = XCreateSimpleWindow(o, DefaultRootWindow(o), x, y, shot.cx, shot.cy, 0, 0, 0);
  XSetWindowAttributes unmanaged{};
  unmanaged.override_redirect = True;
  XChangeWindowAttributes(o, cover, CWOverrideRedirect, &unmanaged);
  XMapRaised(o, cover);
  XSync(o, False);
  XDestroyWindow(o, cover);
  XSync(o, False);
  PanelShot uncovered;
  if (TakeShot(o, panel, &uncovered))
    EXPECT_TRUE(uncovered.pixels == shot.pixels) << "the panel is not drawn again once uncovered";
  else
    RecordProperty("uncovered", "the panel had ended before it was uncovered");

  EXPECT_TRUE(xtest::wait_until([&] {
    ::Window w = FindPanel(o, run_.pid);
    return !w || !xtest::viewable(o, w);
  })) << "the panel stays";
  const auto msShown =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - seen).count();
  RecordProperty("panel_seen_for_ms", static_cast<int>(msShown));

  ::Window main = xtest::find_window_named(o, "Gallowmere");
  EXPECT_TRUE(main && xtest::viewable(o, main)) << "the main window went with the panel";
  EXPECT_EQ(StopTavro(run_), 0);
  EXPECT_EQ(ReadFileBytes("stderr.log"), "");
}

INSTANTIATE_TEST_SUITE_P(Screens, SplashOnScreenTest,
                         testing::Values(ScreenCase{"Screen1280x1024", 1280, 1024},
                                         ScreenCase{"Screen1023x767", 1023, 767}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Without a placement file the main window opens in the middle of the screen, over
// the panel's place: the panel stays above it for its whole life.
TEST_P(SplashOnScreenTest, StaysAboveTheMainWindowShownAfterIt) {
  SetUpMailDirectory(dir_.Path());
  run_ = StartTavro(dir_.Path(), true);
  ASSERT_GT(run_.pid, 0);
  ::Display* o = Observer();
  ::Window panel = 0;
  PanelShot shot;
  ASSERT_TRUE(xtest::wait_until([&] {
    panel = FindPanel(o, run_.pid);
    ::Window main = xtest::find_window_named(o, "Gallowmere");
    return panel && main && xtest::viewable(o, main) && TakeShot(o, panel, &shot);
  })) << "the panel and the main window were never up together";
  EXPECT_TRUE(xtest::has_atom(o, panel, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));

  // What the screen itself shows where the product line is.
  int x = 0, y = 0;
  ::Window child;
  XTranslateCoordinates(o, panel, DefaultRootWindow(o), 0, 0, &x, &y, &child);
  const Box product = shot.BoxOf(kProductLine);
  XImage* image = XGetImage(o, DefaultRootWindow(o), x + product.x0, y + product.y0,
                            product.x1 - product.x0, product.y1 - product.y0, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  int cRed = 0;
  for (int yy = 0; yy < image->height; ++yy)
    for (int xx = 0; xx < image->width; ++xx)
      cRed += Reddish(static_cast<uint32_t>(XGetPixel(image, xx, yy) & 0xFFFFFF));
  XDestroyImage(image);
  EXPECT_GT(cRed, 20) << "the main window covers the panel";
  EXPECT_EQ(StopTavro(run_), 0);
}

using SplashRefusedStartTest = SplashOnScreenTest;

// The configuration's message box and the panel are up together; once the box is
// dismissed the process ends with 255, and the panel with it.
TEST_P(SplashRefusedStartTest, EndsWithTheProcess) {
  run_ = StartTavro(dir_.Path(), true);  // no JOV.CFG
  ASSERT_GT(run_.pid, 0);
  ::Display* o = Observer();
  ::Window panel = 0, box = 0;
  ASSERT_TRUE(xtest::wait_until([&] {
    box = xtest::find_window_named(o, "Error Opening Config File JOV.CFG");
    return box && xtest::viewable(o, box);
  })) << "no configuration box";
  panel = FindPanel(o, run_.pid);
  if (!panel || !xtest::viewable(o, panel))
    GTEST_SKIP() << "the panel had already ended when the box came: nothing left to see";

  xtest::send_delete_window(o, box);
  EXPECT_EQ(WaitForExit(run_, 60), 255);
  EXPECT_TRUE(xtest::wait_until([&] { return FindPanel(o, run_.pid) == 0; }))
      << "the panel outlived the process";
  EXPECT_EQ(ReadFileBytes("stdout.log"), "");
}

INSTANTIATE_TEST_SUITE_P(Screens, SplashRefusedStartTest,
                         testing::Values(ScreenCase{"Screen1280x1024", 1280, 1024}),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
