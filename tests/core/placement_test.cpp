// The placement file against a real frame of the window layer.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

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

// A kill or a power cut during a save leaves its hidden temporary in the node
// directory: the next start removes it, but never the temporary of a save that
// another live process is writing (it holds its lock).
TEST_F(PlacementTest, AStartRemovesTheTemporaryOfASaveCutShortButNotOneInProgress) {
  WriteFileBytes(".tavro-copy.CutAbc", "half a record");
  WriteFileBytes(".tavro-copy.LiveAb", "being written");
  int fd = open(".tavro-copy.LiveAb", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, flock(fd, LOCK_EX));

  RestoreWindowPlacement();

  EXPECT_FALSE(std::filesystem::exists(".tavro-copy.CutAbc"));
  EXPECT_TRUE(std::filesystem::exists(".tavro-copy.LiveAb"));
  close(fd);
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

// Records that would leave the frame out of reach are mended; others restore as
// they are.
struct MendCase {
  const char* pszName;
  Placement record;
  bool fRecordPlace;  // the frame takes the record's place, or keeps the shell's
  bool fRecordSize;   // the frame takes the record's size, or keeps its own
};

void PrintTo(const MendCase& mendCase, std::ostream* pos) {
  *pos << mendCase.pszName;
}

class PlacementMendTest : public PlacementTest, public testing::WithParamInterface<MendCase> {};

TEST_P(PlacementMendTest, FrameIsShownWithinReach) {
  const MendCase& c = GetParam();
  WriteFileBytes("TAVRO.SWP", EncodePlacement(c.record));
  SWP swpBefore = FramePos();

  RestoreWindowPlacement();

  SWP swp = FramePos();
  EXPECT_TRUE(WinIsWindowVisible(hwndFrame));
  EXPECT_EQ(swp.x, c.fRecordPlace ? c.record.x : swpBefore.x);
  EXPECT_EQ(swp.y, c.fRecordPlace ? c.record.y : swpBefore.y);
  EXPECT_EQ(swp.cx, c.fRecordSize ? c.record.cx : swpBefore.cx);
  EXPECT_EQ(swp.cy, c.fRecordSize ? c.record.cy : swpBefore.cy);
}

constexpr ULONG flPlaced = SWP_MOVE | SWP_SIZE;

INSTANTIATE_TEST_SUITE_P(
    Records, PlacementMendTest,
    testing::Values(MendCase{"ZeroedRecordOnlyShows", {}, false, false},
                    MendCase{"HiddenRecordIsShownInItsPlace",
                             {flPlaced | SWP_HIDE, 200, 300, 50, 60, 0, 0, 0, 0},
                             true,
                             true},
                    MendCase{"RectangleRightOfTheScreenKeepsOnlyItsSize",
                             {flPlaced | SWP_SHOW, 200, 300, 50, 5000, 0, 0, 0, 0},
                             false,
                             true},
                    MendCase{"RectangleBelowAndLeftOfTheScreenKeepsOnlyItsSize",
                             {flPlaced | SWP_SHOW, 200, 300, -200, -300, 0, 0, 0, 0},
                             false,
                             true},
                    MendCase{"RectanglePartlyOnTheScreenKeepsItsPlace",
                             {flPlaced | SWP_SHOW, 200, 300, -199, -299, 0, 0, 0, 0},
                             true,
                             true}),
    [](const auto& info) { return std::string(info.param.pszName); });

INSTANTIATE_TEST_SUITE_P(NoRecord, PlacementFallbackTest,
                         testing::Values(nullptr, "\x0b\x0c\x01\x01\xff\xff\xff\x7f"),
                         [](const auto& info) {
                           return std::string(info.param ? "ShortFile" : "NoFile");
                         });

// What another user of the node directory may leave under the name instead of a
// placement file.
struct PlantedKind {
  const char* pszName;
  // Makes TAVRO.SWP; false when this machine does not allow it.
  bool (*pfnPlant)();
  // A second name of a regular file is that file itself: its record is read.
  bool fReadAsARecord = false;
};

const char szVictim[] = "victim";
// A record that would move the frame: found through a link, it would show.
const Placement kVictimRecord = {SWP_SHOW | SWP_MOVE | SWP_SIZE, 200, 300, 50, 60, 0, 0, 0, 0};

bool PlantLinkToAVictim() {
  WriteFileBytes(szVictim, EncodePlacement(kVictimRecord));
  std::filesystem::create_symlink(szVictim, "TAVRO.SWP");
  return true;
}

bool PlantHardLinkToAVictim() {
  WriteFileBytes(szVictim, EncodePlacement(kVictimRecord));
  std::filesystem::create_hard_link(szVictim, "TAVRO.SWP");
  return true;
}

bool PlantFifo() {
  return mkfifo("TAVRO.SWP", 0666) == 0;
}

bool PlantDirectory() {
  return std::filesystem::create_directory("TAVRO.SWP");
}

// A device that always has bytes to give, as /dev/urandom: needs the right to make one.
bool PlantDevice() {
  return mknod("TAVRO.SWP", S_IFCHR | 0666, makedev(1, 9)) == 0;
}

// Runs fn; a pipe under the name that still holds it after five seconds is opened for
// writing, which ends the wait. True when fn had to be freed so.
bool WasBlocked(void (*pfn)()) {
  std::mutex m;
  std::condition_variable cv;
  bool fDone = false, fBlocked = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return fDone; })) return;
    fBlocked = true;
    close(open("TAVRO.SWP", O_RDWR | O_NONBLOCK));
  });
  pfn();
  {
    std::lock_guard<std::mutex> lock(m);
    fDone = true;
  }
  cv.notify_one();
  watchdog.join();
  return fBlocked;
}

void PrintTo(const PlantedKind& kind, std::ostream* pos) {
  *pos << kind.pszName;
}

class PlacementPlantedTest : public PlacementTest, public testing::WithParamInterface<PlantedKind> {
 protected:
  void SetUp() override {
    PlacementTest::SetUp();
    if (!GetParam().pfnPlant()) GTEST_SKIP() << "this machine does not let the test make one";
  }
};

TEST_P(PlacementPlantedTest, RestoreReadsOnlyARegularFileAndNeverWaits) {
  SWP swpBefore = FramePos();

  EXPECT_FALSE(WasBlocked(RestoreWindowPlacement));

  SWP swp = FramePos();
  bool fRead = GetParam().fReadAsARecord;
  EXPECT_TRUE(WinIsWindowVisible(hwndFrame));
  EXPECT_EQ(swp.x, fRead ? kVictimRecord.x : swpBefore.x);
  EXPECT_EQ(swp.y, fRead ? kVictimRecord.y : swpBefore.y);
  EXPECT_EQ(swp.cx, fRead ? kVictimRecord.cx : swpBefore.cx);
  EXPECT_EQ(swp.cy, fRead ? kVictimRecord.cy : swpBefore.cy);
}

TEST_P(PlacementPlantedTest, SaveReplacesItWithARegularFileAndLeavesAVictimAlone) {
  WinSetWindowPos(hwndFrame, HWND_TOP, 15, 25, 410, 190, SWP_MOVE | SWP_SIZE | SWP_SHOW);
  std::string strVictim =
      std::filesystem::exists(szVictim) ? ReadFileBytes(szVictim) : std::string();

  EXPECT_FALSE(WasBlocked(SaveWindowPlacement));

  if (!strVictim.empty()) {
    EXPECT_EQ(ReadFileBytes(szVictim), strVictim);
  }
  std::filesystem::file_status status = std::filesystem::symlink_status("TAVRO.SWP");
  if (std::filesystem::is_directory(status)) return;  // a directory stays, unwritten
  ASSERT_TRUE(std::filesystem::is_regular_file(status));
  std::string bytes = ReadFileBytes("TAVRO.SWP");
  ASSERT_EQ(bytes.size(), 36u);
  EXPECT_EQ(DecodePlacement(bytes).x, 15);
  EXPECT_EQ(std::filesystem::hard_link_count("TAVRO.SWP"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlacementPlantedTest,
    testing::Values(PlantedKind{"LinkToAVictim", PlantLinkToAVictim},
                    PlantedKind{"HardLinkToAVictim", PlantHardLinkToAVictim, true},
                    PlantedKind{"Fifo", PlantFifo}, PlantedKind{"Directory", PlantDirectory},
                    PlantedKind{"Device", PlantDevice}),
    [](const auto& info) { return std::string(info.param.pszName); });

// The new record is written beside the old one and renamed over it: a crash at any
// moment leaves one whole record, so the old file is never written in place.
TEST_F(PlacementTest, SaveNeverWritesIntoTheOldRecord) {
  std::string strOld = EncodePlacement(kVictimRecord);
  WriteFileBytes("TAVRO.SWP", strOld);
  int fdOld = open("TAVRO.SWP", O_RDONLY);
  ASSERT_GE(fdOld, 0);
  WinSetWindowPos(hwndFrame, HWND_TOP, 15, 25, 410, 190, SWP_MOVE | SWP_SIZE | SWP_SHOW);

  SaveWindowPlacement();

  char achOld[64];
  ssize_t cbOld = pread(fdOld, achOld, sizeof achOld, 0);
  close(fdOld);
  EXPECT_EQ(std::string(achOld, cbOld > 0 ? cbOld : 0), strOld);
  EXPECT_EQ(DecodePlacement(ReadFileBytes("TAVRO.SWP")).x, 15);
  for (const auto& entry : std::filesystem::directory_iterator("."))
    EXPECT_EQ(entry.path().filename(), "TAVRO.SWP") << "a temporary was left";
}

}  // namespace
