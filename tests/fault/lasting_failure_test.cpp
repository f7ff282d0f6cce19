// A holding directory that refuses every move for a cause that lasts is said once per
// file, in words, and then nothing more is said of that file: no alarm every pass, no
// batch announced that did nothing. The mail stays whole where it was.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/fault/fault_mail.h"
#include "tests/fault/fault_setup.h"
#include "tests/fault/mailer.h"
#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

namespace {

struct LastingCase {
  const char* pszName;
  bool fReadOnlyHold;  // else the holding directory is the first inbound one
  const char* pszReport;
};

class LastingFailure : public ::testing::TestWithParam<LastingCase> {};

TEST_P(LastingFailure, IsSaidOnceInWordsForEachFileAndThenNothingMore) {
  const LastingCase& c = GetParam();
  TestDirectory dir;
  FaultDirs dirs = SetUpFaultDirectories(dir.path);
  TavroOptions options;
  if (c.fReadOnlyHold) {
    options.wrapper = ReadOnlyMountWrapper(dirs.hold);
    if (options.wrapper.empty())
      GTEST_SKIP() << "needs root and unshare for a read-only bind mount";
  } else {
    WriteTextFile(dir.path / "JOV.CFG", "Inbound " + dirs.in1.string() + "\nHold " +
                                            dirs.in1.string() + "\nMailProc " +
                                            dirs.processor.string() + "\nInvisible\nNoAlarm\n");
  }
  BundleSet set{FaultSeed(), {3000, 4000}};
  // Delivered once tavro waits: mail that stands in hold at the start is processed.
  TavroRun run = StartTavro(dir.path, false, options);
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail"));
  ASSERT_TRUE(DeliverDurably(set, 0, dirs.in1));
  ASSERT_TRUE(DeliverDurably(set, 1, dirs.in1));
  for (uint32_t ul : {0u, 1u}) {
    ASSERT_TRUE(WaitForLine(
        run, "Copy of " + (dirs.in1 / BundleName(ul)).string() + " failed, " + c.pszReport))
        << ReadTextFile(dir.path / "stdout.log");
  }
  // Every pass offers both files again and the mover tries them again, silently.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  EXPECT_EQ(StopTavro(run), 0);

  std::vector<std::string> lines = ActivityLines(run);
  auto Count = [&](const std::string& strPrefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(strPrefix, 0) == 0; });
  };
  EXPECT_EQ(Count("Copy of "), 2) << ReadTextFile(dir.path / "stdout.log");
  EXPECT_LE(Count("New mail to process"), 2);
  EXPECT_LE(Count("Waiting for mail"), 3);
  EXPECT_EQ(Count("Starting "), 0);
  for (uint32_t ul : {0u, 1u}) EXPECT_TRUE(BundleIsWhole(set, ul, dirs.in1 / BundleName(ul)));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, LastingFailure,
    ::testing::Values(LastingCase{"ReadOnlyHold", true,
                                  "RC=19: the holding directory is on a read-only file system"},
                      LastingCase{"HoldIsAnInbound", false,
                                  "RC=266: the holding directory is this inbound directory"}),
    [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
