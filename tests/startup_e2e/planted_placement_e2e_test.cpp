// build/tavro in a node directory where another user planted something under the
// placement file's name: it starts, ends when asked, and leaves its own file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "spine_test_support.h"
#include "tests/mail_e2e/tavro_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kPrecious = "root:x:0:0:root:/root:/bin/sh\n";

struct Planted {
  const char* pszName;
  // Runs in the node directory once victim exists, and creates TAVRO.SWP there.
  void (*pfnPlant)();
};

class PlantedPlacementTest : public testing::TestWithParam<Planted> {
 protected:
  TempWorkDir dir_;
};

TEST_P(PlantedPlacementTest, TavroRunsEndsWhenAskedAndReplacesItWithItsOwnFile) {
  fs::create_directory("in");
  fs::create_directory("hold");
  WriteFileBytes("toss.sh", "#!/bin/sh\nexit 0\n");
  WriteFileBytes("JOV.CFG", "Inbound in\nHold hold\nMailProc toss.sh\n");
  WriteFileBytes("victim", kPrecious);
  GetParam().pfnPlant();

  TavroRun run = StartTavro(dir_.Path());
  ASSERT_GT(run.pid, 0);
  EXPECT_TRUE(WaitForLine(run, "Waiting for mail", 1, 30)) << ReadFileBytes("stdout.log");
  EXPECT_EQ(StopTavro(run), 0);

  // A placement written through the link would have changed these bytes.
  EXPECT_EQ(ReadFileBytes("victim"), kPrecious);
  // symlink_status looks at the name itself: a link left in place fails here, although the victim
  // it leads to is a regular file.
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status("TAVRO.SWP")));
  // The placement is nine 32-bit values, 9 * 4 = 36 bytes; the victim's text has 30.
  EXPECT_EQ(fs::file_size("TAVRO.SWP"), 36u);
}

// A plain read-only or write-only open of a FIFO blocks until the other end is opened, so that
// case also shows that neither start nor end hangs on it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PlantedPlacementTest,
    testing::Values(Planted{"LinkToAVictim", [] { fs::create_symlink("victim", "TAVRO.SWP"); }},
                    Planted{"Fifo", [] { ASSERT_EQ(mkfifo("TAVRO.SWP", 0666), 0); }}),
    [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
