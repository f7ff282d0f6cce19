// The start-up panel in the window model, on the text presentation: where it is put,
// what item 10001 shows, and what its dialog procedure draws, call by call. The
// drawing calls are recorded on their way into the window layer (the linker's
// --wrap), so the sequence is the one SplashDlgProc makes, not what a display shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state.h"
#include "ui/splash.h"

// The layer's functions under the names the linker gives them: --wrap sends every
// call of the function to Record<name>, below, which hands it on to Real<name>.
#define RECORDED(result, name, mangled, params)    \
  result Real##name params asm("__real_" mangled); \
  result Record##name params asm("__wrap_" mangled);
RECORDED(HPS, BeginPaint, "_Z13WinBeginPaintjjP6_RECTL", (HWND, HPS, PRECTL))
RECORDED(BOOL, EndPaint, "_Z11WinEndPaintj", (HPS))
RECORDED(BOOL, FillRect, "_Z11WinFillRectjP6_RECTLi", (HPS, PRECTL, LONG))
RECORDED(LONG, DrawText, "_Z11WinDrawTextjiPKcP6_RECTLiij",
         (HPS, LONG, PCCH, PRECTL, LONG, LONG, ULONG))
RECORDED(BOOL, DrawBorder, "_Z13WinDrawBorderjP6_RECTLiiiij",
         (HPS, PRECTL, LONG, LONG, LONG, LONG, ULONG))
RECORDED(BOOL, SetColor, "_Z11GpiSetColorji", (HPS, LONG))
RECORDED(BOOL, Move, "_Z7GpiMovejP7_POINTL", (HPS, PPOINTL))
RECORDED(LONG, Box, "_Z6GpiBoxjiP7_POINTLii", (HPS, LONG, PPOINTL, LONG, LONG))
#undef RECORDED

static bool operator==(const RECTL& a, const RECTL& b) {
  return a.xLeft == b.xLeft && a.yBottom == b.yBottom && a.xRight == b.xRight && a.yTop == b.yTop;
}

namespace {

// One drawing call on the panel's own presentation space. For GpiMove and GpiBox
// the point is in xRight, yTop; GpiBox keeps its control in fl and rounding in cx, cy.
struct Drawn {
  std::string strCall;
  RECTL rcl;
  LONG cx, cy, clrFore, clrBack;
  ULONG fl;
  bool operator==(const Drawn&) const = default;
};

void PrintTo(const Drawn& d, std::ostream* os) {
  *os << d.strCall << " (" << d.rcl.xLeft << "," << d.rcl.yBottom << ")-(" << d.rcl.xRight << ","
      << d.rcl.yTop << ") " << d.cx << "x" << d.cy << " fore " << d.clrFore << " back " << d.clrBack
      << " fl 0x" << std::hex << d.fl << std::dec;
}

constexpr ULONG WM_PANELPAINTED = WM_USER + 7;

HWND hwndPainted = NULLHANDLE;
HPS hpsPanel = NULLHANDLE;
std::vector<Drawn> Drawing;

bool IsPanelPS(HPS hps) {
  return hps != NULLHANDLE && hps == hpsPanel;
}

}  // namespace

HPS RecordBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint) {
  HPS hpsNew = RealBeginPaint(hwnd, hps, prclPaint);
  if (WinQueryWindowUShortId(hwnd) == IDD_SPLASH) {
    hwndPainted = hwnd;
    hpsPanel = hpsNew;
    Drawing.push_back({"WinBeginPaint", {}, 0, 0, 0, 0, 0});
  }
  return hpsNew;
}

// Also tells the test's message loop that the panel has been painted.
BOOL RecordEndPaint(HPS hps) {
  if (IsPanelPS(hps)) {
    Drawing.push_back({"WinEndPaint", {}, 0, 0, 0, 0, 0});
    hpsPanel = NULLHANDLE;
    WinPostMsg(hwndPainted, WM_PANELPAINTED, MPVOID, MPVOID);
  }
  return RealEndPaint(hps);
}

BOOL RecordFillRect(HPS hps, PRECTL prcl, LONG lColor) {
  if (IsPanelPS(hps)) Drawing.push_back({"WinFillRect", *prcl, 0, 0, lColor, 0, 0});
  return RealFillRect(hps, prcl, lColor);
}

LONG RecordDrawText(HPS hps, LONG cchText, PCCH lpchText, PRECTL prcl, LONG clrFore, LONG clrBack,
                    ULONG flCmd) {
  if (IsPanelPS(hps)) Drawing.push_back({"WinDrawText", *prcl, 0, 0, clrFore, clrBack, flCmd});
  return RealDrawText(hps, cchText, lpchText, prcl, clrFore, clrBack, flCmd);
}

BOOL RecordDrawBorder(HPS hps, PRECTL prcl, LONG cx, LONG cy, LONG clrFore, LONG clrBack,
                      ULONG flCmd) {
  if (IsPanelPS(hps)) Drawing.push_back({"WinDrawBorder", *prcl, cx, cy, clrFore, clrBack, flCmd});
  return RealDrawBorder(hps, prcl, cx, cy, clrFore, clrBack, flCmd);
}

BOOL RecordSetColor(HPS hps, LONG lColor) {
  if (IsPanelPS(hps)) Drawing.push_back({"GpiSetColor", {}, 0, 0, lColor, 0, 0});
  return RealSetColor(hps, lColor);
}

BOOL RecordMove(HPS hps, PPOINTL pptl) {
  if (IsPanelPS(hps)) Drawing.push_back({"GpiMove", {0, 0, pptl->x, pptl->y}, 0, 0, 0, 0, 0});
  return RealMove(hps, pptl);
}

LONG RecordBox(HPS hps, LONG lControl, PPOINTL pptlPoint, LONG lHRound, LONG lVRound) {
  if (IsPanelPS(hps)) {
    RECTL rclPoint = {0, 0, pptlPoint->x, pptlPoint->y};
    Drawing.push_back({"GpiBox", rclPoint, lHRound, lVRound, 0, 0, static_cast<ULONG>(lControl)});
  }
  return RealBox(hps, lControl, pptlPoint, lHRound, lVRound);
}

namespace {

// The text presentation: a 1024 by 768 screen; the system font's characters are 6
// pixels wide and its lines 13 high, so the panel of 218 by 83 dialog units is 327
// by 135 pixels, item 10002 is 303 by 33 at (12, 89) and item 10003 303 by 41 at
// (12, 37). Its dialog frame is 3 pixels wide and high.
const std::vector<Drawn> kPanelPaint = {
    {"WinBeginPaint", {}, 0, 0, 0, 0, 0},
    {"WinFillRect", {0, 0, 327, 135}, 0, 0, CLR_PALEGRAY, 0, 0},
    {"WinDrawBorder", {0, 0, 327, 135}, 3, 3, CLR_DARKGRAY, CLR_WHITE, DB_RAISED},
    {"GpiMove", {0, 0, 0, 0}, 0, 0, 0, 0, 0},
    {"GpiBox", {0, 0, 326, 134}, 0, 0, 0, 0, DRO_OUTLINE},
    {"WinDrawBorder", {11, 88, 316, 123}, 1, 1, CLR_DARKGRAY, CLR_WHITE, DB_DEPRESSED},
    {"WinDrawBorder", {11, 36, 316, 79}, 1, 1, CLR_DARKGRAY, CLR_WHITE, DB_DEPRESSED},
    {"WinEndPaint", {}, 0, 0, 0, 0, 0},
};

class SplashPanelTest : public testing::Test {
 protected:
  void SetUp() override {
    Drawing.clear();
    hwndPanel = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, SplashDlgProc, NULLHANDLE, IDD_SPLASH,
                           const_cast<char*>("Fennick v1.11"));
    ASSERT_NE(hwndPanel, NULLHANDLE);
  }
  void TearDown() override { WinDestroyWindow(hwndPanel); }

  // Dispatches messages until the panel has been painted once more.
  void PumpUntilPainted() {
    QMSG qmsg;
    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0) &&
           !(qmsg.msg == WM_PANELPAINTED && qmsg.hwnd == hwndPanel))
      WinDispatchMsg(hab, &qmsg);
  }

  HWND hwndPanel = NULLHANDLE;
};

TEST_F(SplashPanelTest, IsCentredOnTheScreenWithHalvesRoundedDown) {
  SWP swp;
  WinQueryWindowPos(hwndPanel, &swp);
  EXPECT_EQ(swp.cx, 327);
  EXPECT_EQ(swp.cy, 135);
  EXPECT_EQ(swp.x, (1024 - 327) / 2);
  EXPECT_EQ(swp.y, (768 - 135) / 2);
  EXPECT_TRUE(WinIsWindowVisible(hwndPanel));
}

TEST_F(SplashPanelTest, ProductLineShowsTheCreationParameterInRed) {
  HWND hwndProduct = WinWindowFromID(hwndPanel, IDT_PRODUCT);
  char szText[32] = "";
  WinQueryWindowText(hwndProduct, sizeof szText, szText);
  EXPECT_STREQ(szText, "Fennick v1.11");
  LONG lColor = 0;
  WinQueryPresParam(hwndProduct, PP_FOREGROUNDCOLORINDEX, 0, nullptr, sizeof lColor, &lColor,
                    QPF_NOINHERIT);
  EXPECT_EQ(lColor, CLR_RED);
}

TEST_F(SplashPanelTest, AnyCommandDismissesThePanel) {
  WinSendMsg(hwndPanel, WM_COMMAND, MPFROMSHORT(4711), MPFROM2SHORT(CMDSRC_OTHER, 0));
  EXPECT_FALSE(WinIsWindowVisible(hwndPanel));
}

TEST_F(SplashPanelTest, PaintsFaceBordersEdgeAndFramesWhenLoaded) {
  EXPECT_EQ(Drawing, kPanelPaint);
}

TEST_F(SplashPanelTest, PaintsTheSameAgainWhenInvalidated) {
  PumpUntilPainted();  // the paint of the load
  Drawing.clear();
  WinInvalidateRect(hwndPanel, nullptr, FALSE);
  PumpUntilPainted();
  EXPECT_EQ(Drawing, kPanelPaint);
}

}  // namespace
