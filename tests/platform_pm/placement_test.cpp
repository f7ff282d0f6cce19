// Window positions: origin at the bottom left, and a frame's normal rectangle kept
// while it is minimised or maximised.
#include "pm_fixture.h"

namespace {

using Placement = PmTest;

// The structure starts at zero and the call's result is not looked at, so a query that writes
// nothing reads as an all-zero position.
SWP Query(HWND hwnd) {
  SWP swp{};
  WinQueryWindowPos(hwnd, &swp);
  return swp;
}

TEST_F(Placement, ShellPositionCentresTwoThirdsOfTheScreenAndLaysOutOnShow) {
  HWND client;
  HWND frame = CreateFrame(&client);
  // Drops what creating the frame sent, so that the list compared below holds the effects of the
  // show alone.
  seen.clear();
  // Without SWP_SIZE and SWP_MOVE the zeros are not a rectangle; the size and place come from the
  // FCF_SHELLPOSITION that CreateFrame sets.
  WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW);  // the default placement record
  LONG sx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  LONG sy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  SWP swp = Query(frame);
  // Integer division rounds down: a screen 1024 wide gives a frame 682 wide, at x = (1024 - 682) /
  // 2 = 171.
  EXPECT_EQ(swp.cx, sx * 2 / 3);
  EXPECT_EQ(swp.cy, sy * 2 / 3);
  EXPECT_EQ(swp.x, (sx - swp.cx) / 2);
  EXPECT_EQ(swp.y, (sy - swp.cy) / 2);
  EXPECT_EQ(swp.fl, ULONG{SWP_SIZE | SWP_MOVE | SWP_SHOW});
  // Exactly one message may reach the client. It must stop the test on failure, because seen[0] is
  // read next without a check.
  ASSERT_EQ(SeenBy(client), std::vector<ULONG>{WM_SIZE});
  EXPECT_EQ(SHORT1FROMMP(seen[0].mp2), swp.cx);
  EXPECT_EQ(SHORT2FROMMP(seen[0].mp2), swp.cy);
}

TEST_F(Placement, MinimisedOrMaximisedFramesRestoreToTheirNormalRectangle) {
  for (ULONG state : {SWP_MINIMIZE, SWP_MAXIMIZE}) {
    HWND client;
    HWND frame = CreateFrame(&client);
    WinSetWindowPos(frame, HWND_TOP, 100, 50, 400, 300, SWP_SIZE | SWP_MOVE | SWP_SHOW);
    seen.clear();
    // The zeros carry no rectangle here either; 100, 50, 400, 300 has to survive as the one to
    // return to.
    WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, state);
    SWP closing = Query(frame);
    EXPECT_EQ(closing.fl & (SWP_MINIMIZE | SWP_MAXIMIZE), state);
    // The message about the change of state comes last, after whatever the change of size sends.
    EXPECT_EQ(SeenBy(client).back(), ULONG{WM_MINMAXFRAME});

    // What the placement save does.
    WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE | SWP_HIDE);
    // Restoring and hiding in one call must give back the normal rectangle even though the frame
    // is no longer shown.
    SWP normal = Query(frame);
    EXPECT_EQ(normal.fl & (SWP_MINIMIZE | SWP_MAXIMIZE), 0u);
    EXPECT_TRUE(normal.fl & SWP_HIDE);
    EXPECT_EQ(normal.x, 100);
    EXPECT_EQ(normal.y, 50);
    EXPECT_EQ(normal.cx, 400);
    EXPECT_EQ(normal.cy, 300);

    // And the restore at the next start, with the saved state.
    HWND client2;
    HWND again = CreateFrame(&client2);
    // The saved flags hold the minimised or maximised state while the coordinates are the normal
    // rectangle, so the new frame opens in that state and still knows where to go back to.
    WinSetWindowPos(again, HWND_TOP, normal.x, normal.y, normal.cx, normal.cy, closing.fl);
    EXPECT_EQ(Query(again).fl, closing.fl);
    WinSetWindowPos(again, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE);
    SWP restored = Query(again);
    EXPECT_EQ(restored.x, 100);
    EXPECT_EQ(restored.cy, 300);
    WinDestroyWindow(frame);
    WinDestroyWindow(again);
  }
}

// One asked value serves all four coordinates, so a case needs just one expected position and one
// expected size.
struct ExtremeCase {
  const char* pszName;
  LONG lAsked;     // x, y, cx and cy
  LONG lPosition;  // x and y as kept
  LONG lSize;      // cx and cy as kept
};

// GoogleTest finds this overload by argument type and prints the case's name in place of the bytes
// of the structure.
void PrintTo(const ExtremeCase& c, std::ostream* os) {
  *os << c.pszName;
}

// PmTest takes no parameter of its own, so the parameter interface is mixed in beside it.
class ExtremePlacement : public PmTest, public testing::WithParamInterface<ExtremeCase> {};

// A placement file can hold any 32-bit values.
TEST_P(ExtremePlacement, IsKeptWithinSixteenBitCoordinates) {
  HWND client;
  HWND frame = CreateFrame(&client);
  const LONG l = GetParam().lAsked;
  WinSetWindowPos(frame, HWND_TOP, l, l, l, l, SWP_SIZE | SWP_MOVE | SWP_SHOW);
  SWP swp = Query(frame);
  EXPECT_EQ(swp.x, GetParam().lPosition);
  EXPECT_EQ(swp.y, GetParam().lPosition);
  EXPECT_EQ(swp.cx, GetParam().lSize);
  EXPECT_EQ(swp.cy, GetParam().lSize);
  RECTL r;
  WinQueryWindowRect(client, &r);
  // The client is as wide as its frame, and the limit holds for it too, even where the kept size
  // is negative.
  EXPECT_EQ(r.xRight, GetParam().lSize);
  WinDestroyWindow(frame);
}

// Values are limited, not cut to their low 16 bits: 32768 must become 32767, where cutting would
// give -32768. The smallest value is written as a subtraction because 0x80000000 does not fit a
// signed 32-bit int.
INSTANTIATE_TEST_SUITE_P(Placement, ExtremePlacement,
                         testing::Values(ExtremeCase{"LargestValues", 0x7FFFFFFF, 32767, 32767},
                                         ExtremeCase{"SmallestValues", -0x7FFFFFFF - 1, -32768,
                                                     -32768},
                                         ExtremeCase{"JustBeyondSixteenBits", 32768, 32767, 32767}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(Placement, MaximisingResizesTheClient) {
  HWND client;
  HWND frame = CreateFrame(&client);
  WinSetWindowPos(frame, HWND_TOP, 10, 10, 200, 100, SWP_SIZE | SWP_MOVE | SWP_SHOW);
  WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_MAXIMIZE);
  RECTL r;
  WinQueryWindowRect(client, &r);
  // The client of a maximised frame gets the full screen, with nothing taken off for the title bar
  // or border.
  EXPECT_EQ(r.xRight, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN));
  EXPECT_EQ(r.yTop, WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN));
}

TEST_F(Placement, ChildrenMoveTogetherRelativeToTheirParent) {
  HWND client;
  HWND frame = CreateFrame(&client);
  WinSetWindowPos(frame, HWND_TOP, 0, 0, 300, 200, SWP_SIZE | SWP_MOVE);
  HWND a = WinCreateWindow(client, WC_STATIC, "a", WS_VISIBLE | SS_TEXT, 0, 0, 140, 16, client,
                           HWND_BOTTOM, 1, nullptr, nullptr);
  HWND b = WinCreateWindow(client, WC_LISTBOX, "", WS_VISIBLE, 0, 0, 0, 0, client, HWND_BOTTOM, 3,
                           nullptr, nullptr);
  SWP swp[2] = {};
  // SWP lists cy before cx and y before x. So a goes to x = 300 - 140 = 160 and y = 200 - 18 =
  // 182, measured from the client's bottom left; its zero sizes are ignored without SWP_SIZE.
  swp[0] = SWP{SWP_MOVE, 0, 0, 200 - 18, 300 - 140, 0, a, 0, 0};
  swp[1] = SWP{SWP_SIZE | SWP_MOVE, 200 - 20, 300, 2, 0, 0, b, 0, 0};
  EXPECT_TRUE(WinSetMultWindowPos(hab, swp, 2));
  SWP qa = Query(a), qb = Query(b);
  EXPECT_EQ(qa.x, 160);
  EXPECT_EQ(qa.y, 182);
  EXPECT_EQ(qa.cx, 140);  // a move keeps the size
  EXPECT_EQ(qb.y, 2);
  EXPECT_EQ(qb.cx, 300);
  EXPECT_EQ(qb.cy, 180);
}

}  // namespace
