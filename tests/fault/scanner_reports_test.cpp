// What the scanner says is true, and said when it matters: no alarm for a file that
// the mover took meanwhile, one line when an inbound directory goes and one when it
// is back.
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/fault/fault_mail.h"
#include "tests/fault/fault_setup.h"
#include "tests/fault/mailer.h"
#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

static int CountStartingWith(const std::vector<std::string>& lines, const std::string& strStart) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.rfind(strStart, 0) == 0;
  }));
}

// Six bundles at once and a processor that takes ten seconds: the run ends while the
// scanner is halfway through a pass over bundles already offered, and the mover takes
// them all before the scanner comes to the last ones.
TEST(ScannerReports, AFileTheMoverTookMeanwhileIsNoAlarm) {
  TestDirectory dir;
  FaultDirs dirs = SetUpFaultDirectories(dir.path);
  WriteProcessor(dirs, "sleep 10");
  BundleSet set{FaultSeed(), {}};
  for (int i = 0; i < 6; i++) set.sizes.push_back(1000 + i);
  for (uint32_t i = 0; i < 6; i++) ASSERT_TRUE(DeliverDurably(set, i, dirs.in1));
  TavroRun run = StartTavro(dir.path);
  EXPECT_TRUE(WaitUntil(
      [&] { return HoldsNoVisibleFile(dirs.in1) && HoldsNoVisibleFile(dirs.hold); }, 300));
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail", 3));
  EXPECT_EQ(StopTavro(run), 0);

  std::vector<std::string> lines = ActivityLines(run);
  EXPECT_EQ(CountStartingWith(lines, "Unable to test "), 0);
  EXPECT_EQ(CountStartingWith(lines, "Moved "), 6);
}

TEST(ScannerReports, AnInboundDirectoryThatGoesAndComesBackIsReportedOnceEach) {
  TestDirectory dir;
  FaultDirs dirs = SetUpFaultDirectories(dir.path);
  TavroRun run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail"));
  const std::string strGone = "Unable to search inbound directory " + dirs.in2.string() + ", RC=3";
  const std::string strBack = "Inbound directory " + dirs.in2.string() + " can be searched again";

  fs::remove_all(dirs.in2);
  ASSERT_TRUE(WaitForLine(run, strGone));
  // A few more passes over the missing directory, seen by a bundle moved from the other.
  BundleSet set{FaultSeed(), {1000, 2000}};
  ASSERT_TRUE(DeliverDurably(set, 0, dirs.in1));
  ASSERT_TRUE(WaitForLine(run, "Moved " + (dirs.in1 / BundleName(0)).string()));
  fs::create_directory(dirs.in2);
  ASSERT_TRUE(WaitForLine(run, strBack));
  ASSERT_TRUE(DeliverDurably(set, 1, dirs.in2));
  ASSERT_TRUE(WaitForLine(run, "Moved " + (dirs.in2 / BundleName(1)).string()));
  EXPECT_EQ(StopTavro(run), 0);

  std::vector<std::string> lines = ActivityLines(run);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), strGone), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), strBack), 1);
}
