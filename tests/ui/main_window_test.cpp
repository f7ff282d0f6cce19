// The client window procedure, its children and their layout.
#include <gtest/gtest.h>

#include <string>

#include "main_window_fixture.h"
#include "ui/main_window.h"

namespace {

using MainWindowChildrenTest = MainWindowTest;

std::string WindowText(HWND hwnd) {
  char szText[64] = "";
  WinQueryWindowText(hwnd, sizeof(szText), szText);
  return szText;
}

LONG PresParamLong(HWND hwnd, ULONG id) {
  LONG lValue = 0;
  ULONG idFound = 0;
  // QPF_NOINHERIT accepts only a value set on the window itself, not one from its owner. Where
  // there is none, the result stays 0.
  WinQueryPresParam(hwnd, id, 0, &idFound, sizeof(lValue), &lValue, QPF_NOINHERIT);
  return lValue;
}

TEST_F(MainWindowChildrenTest, LabelsAndListAsCreated) {
  // The fixture creates the frame hidden, and a window counts as visible only if its parents are
  // too. Without this call the checks for TRUE below would fail.
  WinShowWindow(hwndFrame, TRUE);

  EXPECT_EQ(WinWindowFromID(hwndClient, ID_NAME_LABEL), hwndNameLabel);
  EXPECT_EQ(WinWindowFromID(hwndClient, ID_SESSION_LABEL), hwndSessionLabel);
  EXPECT_EQ(WinWindowFromID(hwndClient, ID_LOG_LIST), hwndLogList);
  EXPECT_EQ(WindowText(hwndNameLabel), "Gallowmere");
  EXPECT_EQ(WindowText(hwndSessionLabel), "Session Active");
  EXPECT_TRUE(WinIsWindowVisible(hwndNameLabel));
  EXPECT_FALSE(WinIsWindowVisible(hwndSessionLabel));
  EXPECT_TRUE(WinIsWindowVisible(hwndLogList));

  EXPECT_EQ(PresParamLong(hwndSessionLabel, PP_FOREGROUNDCOLORINDEX), CLR_RED);
  EXPECT_EQ(PresParamLong(hwndLogList, PP_BACKGROUNDCOLORINDEX), CLR_WHITE);
  EXPECT_EQ(PresParamLong(hwndClient, PP_BACKGROUNDCOLOR), 0xCCCCCC);
  char szFont[16] = "";
  ULONG idFound = 0;
  WinQueryPresParam(hwndClient, PP_FONTNAMESIZE, 0, &idFound, sizeof(szFont), szFont,
                    QPF_NOINHERIT);
  EXPECT_STREQ(szFont, "8.Helv");
}

struct LayoutCase {
  LONG w, h;
};

class LayoutTest : public MainWindowTest, public testing::WithParamInterface<LayoutCase> {};

// Positions are relative to the parent's lower left corner, with y growing upwards.
void ExpectPos(HWND hwnd, LONG x, LONG y, LONG cx, LONG cy) {
  SWP swp = {};
  WinQueryWindowPos(hwnd, &swp);
  EXPECT_EQ(swp.x, x);
  EXPECT_EQ(swp.y, y);
  EXPECT_EQ(swp.cx, cx);
  EXPECT_EQ(swp.cy, cy);
}

TEST_P(LayoutTest, SizeMessagePlacesLabelsAtTheTopAndTheListBelow) {
  LONG w = GetParam().w, h = GetParam().h;
  // The message goes straight to the client, so the layout follows the size in mp2 and the frame
  // keeps its own.
  WinSendMsg(hwndClient, WM_SIZE, MPVOID, MPFROM2SHORT(w, h));

  // For 640 x 480 the labels are at y = 462, the session label at x = 500, and the list is 640 x
  // 460 from y = 2. That leaves 2 pixels free above the labels and below the list.
  ExpectPos(hwndNameLabel, 0, h - 18, 140, 16);
  ExpectPos(hwndSessionLabel, w - 140, h - 18, 140, 16);
  ExpectPos(hwndLogList, 0, 2, w, h - 20);
}

// Narrow and low clients are not clamped: the session label at x = -40 over the name
// label, a list height of -5.
INSTANTIATE_TEST_SUITE_P(ClientSizes, LayoutTest,
                         testing::Values(LayoutCase{640, 480}, LayoutCase{300, 200},
                                         LayoutCase{100, 80}, LayoutCase{300, 15}),
                         [](const auto& info) {
                           // A test name may hold only letters, digits and underscores, and must
                           // be unique within the suite.
                           return "Client" + std::to_string(info.param.w) + "x" +
                                  std::to_string(info.param.h);
                         });

struct DrawCase {
  const char* pszName;
  ULONG idControl;
  LONG lColor;  // the item's handle
  const char* pszText;
  // The answer expected from the client: TRUE when it has drawn the item itself, FALSE when it
  // leaves the drawing to the control.
  BOOL fDrawn;
};

class DrawItemTest : public MainWindowTest, public testing::WithParamInterface<DrawCase> {};

TEST_P(DrawItemTest, AnswersAndClearsTheSelectionState) {
  // The list gets a real item 0 with the same handle as the OWNERITEM below, so the client finds
  // the same line in both.
  WinSendMsg(hwndLogList, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(GetParam().pszText));
  WinSendMsg(hwndLogList, LM_SETITEMHANDLE, MPFROMSHORT(0), MPFROMLONG(GetParam().lColor));
  OWNERITEM item = {};
  item.hwnd = hwndLogList;
  item.hps = WinGetPS(hwndLogList);
  item.rclItem = {0, 0, 200, 14};
  item.idItem = 0;
  item.hItem = static_cast<ULONG>(GetParam().lColor);
  // Both states start as TRUE, so the checks can tell a state that was cleared from one that was
  // never touched.
  item.fsState = item.fsStateOld = TRUE;

  MRESULT mr =
      WinSendMsg(hwndClient, WM_DRAWITEM, MPFROMSHORT(GetParam().idControl), MPFROMP(&item));
  WinReleasePS(item.hps);

  EXPECT_EQ(LONGFROMMR(mr), static_cast<LONG>(GetParam().fDrawn));
  // A drawn item comes back with both states cleared, which leaves the list box no change of
  // selection to show. A declined item must come back as it was, for the control's own drawing.
  EXPECT_EQ(item.fsState, GetParam().fDrawn ? FALSE : TRUE);
  EXPECT_EQ(item.fsStateOld, GetParam().fDrawn ? FALSE : TRUE);
}

// Empty text still counts as drawn. Handle 0 and a control other than the list are declined, each
// for that reason alone: the other control comes with a valid colour.
INSTANTIATE_TEST_SUITE_P(
    Items, DrawItemTest,
    testing::Values(DrawCase{"ColouredLine", ID_LOG_LIST, CLR_RED, "16 Dec 14:03:07 Ready", TRUE},
                    DrawCase{"EmptyText", ID_LOG_LIST, CLR_BLACK, "", TRUE},
                    DrawCase{"HandleZero", ID_LOG_LIST, 0, "plain", FALSE},
                    DrawCase{"OtherControl", ID_NAME_LABEL, CLR_RED, "x", FALSE}),
    [](const auto& info) { return std::string(info.param.pszName); });

// The height is the font's line height, the width 255 average characters: 14 and 6 give 14 and 255
// x 6 = 1530. A height of 70000 is cut to 70000 - 65536 = 4464.
struct MeasureCase {
  LONG lMaxBaselineExt;
  LONG lAveCharWidth;
  USHORT usHeight;
  USHORT usWidth;
};

class MeasureItemTest : public MainWindowTest, public testing::WithParamInterface<MeasureCase> {};

TEST_P(MeasureItemTest, HeightLowWidthHigh) {
  // SetUp has already filled the metrics from the list's font, so they are replaced here, after
  // it; TearDown clears them again.
  LogFontMetrics.lMaxBaselineExt = GetParam().lMaxBaselineExt;
  LogFontMetrics.lAveCharWidth = GetParam().lAveCharWidth;

  MRESULT mr = WinSendMsg(hwndClient, WM_MEASUREITEM, MPFROMSHORT(ID_LOG_LIST), MPVOID);

  EXPECT_EQ(SHORT1FROMMR(mr), GetParam().usHeight);
  EXPECT_EQ(SHORT2FROMMR(mr), GetParam().usWidth);
}

// Both halves are cut to 16 bits: 255 x 300 = 76500 leaves 10964.
INSTANTIATE_TEST_SUITE_P(Metrics, MeasureItemTest,
                         testing::Values(MeasureCase{0, 0, 0, 0}, MeasureCase{14, 6, 14, 1530},
                                         MeasureCase{70000, 300, 4464, 10964}),
                         [](const auto& info) {
                           return "FontHeight" + std::to_string(info.param.lMaxBaselineExt) +
                                  "CharWidth" + std::to_string(info.param.lAveCharWidth);
                         });

TEST_F(MainWindowChildrenTest, ListItemsAreMeasuredWithTheListFont) {
  // TearDown zeroes the metrics, so a positive height must come from this test's own SetUp.
  // Without this check, 0 would equal 0 below and the test would pass with no font measured.
  EXPECT_GT(LogFontMetrics.lMaxBaselineExt, 0);
  MRESULT mr = WinSendMsg(hwndClient, WM_MEASUREITEM, MPFROMSHORT(ID_LOG_LIST), MPVOID);
  EXPECT_EQ(SHORT1FROMMR(mr), static_cast<USHORT>(LogFontMetrics.lMaxBaselineExt));
}

TEST_F(MainWindowChildrenTest, MinMaxFrameIsAnsweredWithoutDefaultProcessing) {
  // An answer of 0 lets the frame carry on with its own minimizing or maximizing.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndClient, WM_MINMAXFRAME, MPVOID, MPVOID)), 0);
}

}  // namespace
