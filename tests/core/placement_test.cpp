// The placement file against a real frame of the window layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/placement.h"
#include "core/state.h"
#include "spine_test_support.h"

namespace {

struct Placement {
  ULONG fl;
  LONG cy, cx, y, x;
  ULONG hwndInsertBehind, hwnd, ulReserved1, ulReserved2;
};

ULONG FieldAt(const std::string& bytes, size_t offset) {
  ULONG ul = 0;
  for (int i = 3; i >= 0; i--) ul = (ul << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return ul;
}

Placement DecodePlacement(const std::string& bytes) {
  return {FieldAt(bytes, 0),
          static_cast<LONG>(FieldAt(bytes, 4)),
          static_cast<LONG>(FieldAt(bytes, 8)),
          static_cast<LONG>(FieldAt(bytes, 12)),
          static_cast<LONG>(FieldAt(bytes, 16)),
          FieldAt(bytes, 20),
          FieldAt(bytes, 24),
          FieldAt(bytes, 28),
          FieldAt(bytes, 32)};
}

std::string EncodePlacement(const Placement& p) {
  std::string bytes;
  for (ULONG ul :
       {p.fl, static_cast<ULONG>(p.cy), static_cast<ULONG>(p.cx), static_cast<ULONG>(p.y),
        static_cast<ULONG>(p.x), p.hwndInsertBehind, p.hwnd, p.ulReserved1, p.ulReserved2}) {
    for (int i = 0; i < 4; i++) bytes += static_cast<char>((ul >> (8 * i)) & 0xFF);
  }
  return bytes;
}

class PlacementTest : public testing::Test {
 protected:
  void SetUp() override {
    WinRegisterClass(hab, "PlacementTestClient", WinDefWindowProc, 0, 0);
    ULONG flCreate = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON |
                     FCF_SHELLPOSITION | FCF_TASKLIST | FCF_NOBYTEALIGN;
    HWND hwndNewClient = NULLHANDLE;
    hwndFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &flCreate, "PlacementTestClient", "Test", 0,
                                   NULLHANDLE, 1, &hwndNewClient);
    ASSERT_NE(hwndFrame, NULLHANDLE);
  }
  void TearDown() override {
    WinDestroyWindow(hwndFrame);
    hwndFrame = NULLHANDLE;
  }

  SWP FramePos() {
    SWP swp = {};
    WinQueryWindowPos(hwndFrame, &swp);
    return swp;
  }

  TempWorkDir dir_;
};

struct CloseCase {
  const char* pszName;
  ULONG flState;  // 0, SWP_MAXIMIZE or SWP_MINIMIZE when the window is closed
};

class PlacementSaveTest : public PlacementTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(PlacementSaveTest, FileHoldsTheStateFlagAndTheNormalRectangle) {
  WinSetWindowPos(hwndFrame, HWND_TOP, 40, 30, 320, 240, SWP_MOVE | SWP_SIZE | SWP_SHOW);
  if (GetParam().flState) WinSetWindowPos(hwndFrame, HWND_TOP, 0, 0, 0, 0, GetParam().flState);

  SaveWindowPlacement();

  std::string bytes = ReadFileBytes("TAVRO.SWP");
  ASSERT_EQ(bytes.size(), 36u);
  Placement saved = DecodePlacement(bytes);
  EXPECT_EQ(saved.fl & (SWP_MINIMIZE | SWP_MAXIMIZE), GetParam().flState);
  EXPECT_EQ(saved.x, 40);
  EXPECT_EQ(saved.y, 30);
  EXPECT_EQ(saved.cx, 320);
  EXPECT_EQ(saved.cy, 240);
  // A minimised or maximised frame leaves the screen restored and hidden.
  EXPECT_EQ(WinIsWindowVisible(hwndFrame) != FALSE, GetParam().flState == 0);
}

INSTANTIATE_TEST_SUITE_P(Close, PlacementSaveTest,
                         testing::Values(CloseCase{"Normal", 0},
                                         CloseCase{"Maximized", SWP_MAXIMIZE},
                                         CloseCase{"Minimized", SWP_MINIMIZE}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(PlacementTest, RestoresAFileWrittenInAnotherRun) {
  // Handles of a frame that no longer exists: they play no part.
  WriteFileBytes("TAVRO.SWP", EncodePlacement({SWP_SHOW | SWP_MOVE | SWP_SIZE | SWP_MAXIMIZE, 200,
                                               300, 50, 60, 0xDEAD, 0xBEEF, 7, 9}));

  RestoreWindowPlacement();

  SWP swp = FramePos();
  EXPECT_TRUE(WinIsWindowVisible(hwndFrame));
  EXPECT_TRUE(swp.fl & SWP_MAXIMIZE);
  WinSetWindowPos(hwndFrame, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE);
  swp = FramePos();
  EXPECT_EQ(swp.x, 60);
  EXPECT_EQ(swp.y, 50);
  EXPECT_EQ(swp.cx, 300);
  EXPECT_EQ(swp.cy, 200);
}

TEST_F(PlacementTest, SavedFileRestoresTheSamePlacement) {
  WinSetWindowPos(hwndFrame, HWND_TOP, 15, 25, 410, 190, SWP_MOVE | SWP_SIZE | SWP_SHOW);
  SaveWindowPlacement();
  WinSetWindowPos(hwndFrame, HWND_TOP, 0, 0, 100, 100, SWP_MOVE | SWP_SIZE | SWP_HIDE);

  RestoreWindowPlacement();

  SWP swp = FramePos();
  EXPECT_TRUE(WinIsWindowVisible(hwndFrame));
  EXPECT_EQ(swp.x, 15);
  EXPECT_EQ(swp.y, 25);
  EXPECT_EQ(swp.cx, 410);
  EXPECT_EQ(swp.cy, 190);
}

// Without a whole record the frame is only shown where the shell put it.
class PlacementFallbackTest : public PlacementTest,
                              public testing::WithParamInterface<const char*> {};

TEST_P(PlacementFallbackTest, OnlyShowsTheFrame) {
  if (GetParam()) WriteFileBytes("TAVRO.SWP", GetParam());
  SWP swpBefore = FramePos();

  RestoreWindowPlacement();

  SWP swp = FramePos();
  EXPECT_TRUE(WinIsWindowVisible(hwndFrame));
  EXPECT_EQ(swp.fl & (SWP_MINIMIZE | SWP_MAXIMIZE), 0u);
  EXPECT_EQ(swp.x, swpBefore.x);
  EXPECT_EQ(swp.y, swpBefore.y);
  EXPECT_EQ(swp.cx, swpBefore.cx);
  EXPECT_EQ(swp.cy, swpBefore.cy);
}

INSTANTIATE_TEST_SUITE_P(NoRecord, PlacementFallbackTest,
                         testing::Values(nullptr, "\x0b\x0c\x01\x01\xff\xff\xff\x7f"),
                         [](const auto& info) {
                           return std::string(info.param ? "ShortFile" : "NoFile");
                         });

}  // namespace
