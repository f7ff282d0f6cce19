// What the real tavro does about its mail processor's result, and about a file that
// waits in the holding directory under the name of a new one.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

static void ReplaceProcessor(const fs::path& dir, const std::string& strScript) {
  std::ofstream(dir / "toss.sh") << "#!/bin/sh\ncd \"$(dirname \"$0\")\"\n" << strScript;
  fs::permissions(dir / "toss.sh", fs::perms::owner_all);
}

class MailProcessorResult : public ::testing::Test {
 protected:
  void SetUp() override { SetUpMailDirectory(dir.path); }

  TestDirectory dir;
  std::string strProcessor = (dir.path / "toss.sh").string();
};

TEST_F(MailProcessorResult, AFailingProcessorIsLoggedWithItsResultCode) {
  ReplaceProcessor(dir.path, "exit 3\n");
  WriteTextFile(dir.path / "inbound" / "FAIL.MO0", "bundle");

  TavroRun run = StartTavro(dir.path);
  EXPECT_TRUE(WaitForLine(run, strProcessor + " ended, RC=3", 1, 60));
  EXPECT_EQ(FindLine(ActivityLines(run), strProcessor + " ended"), -1);
  EXPECT_EQ(StopTavro(run), 0);
  EXPECT_EQ(ReadTextFile(dir.path / "hold" / "FAIL.MO0"), "bundle");
}

// A tosser that cannot toss (its message base is gone, say) and still exits 0: the
// file it was started for is named in red, and handed to it again with the next batch.
TEST_F(MailProcessorResult, MailAProcessorLeftInHoldDespiteStatusZeroIsNamed) {
  ReplaceProcessor(dir.path, "[ -e fixed ] && mkdir -p taken && mv hold/* taken/\nexit 0\n");
  WriteTextFile(dir.path / "inbound" / "KEPT.MO0", "bundle");

  TavroRun run = StartTavro(dir.path);
  std::string strLeft =
      (dir.path / "hold" / "KEPT.MO0").string() + " still in hold after " + strProcessor + " ended";
  ASSERT_TRUE(WaitForLine(run, strLeft, 1, 60));
  WriteTextFile(dir.path / "fixed", "");
  WriteTextFile(dir.path / "inbound" / "NEXT.MO0", "next bundle");
  ASSERT_TRUE(WaitForLine(run, strProcessor + " ended", 2, 60));
  EXPECT_EQ(StopTavro(run), 0);
  std::vector<std::string> lines = ActivityLines(run);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), strLeft), 1);
  EXPECT_EQ(ReadTextFile(dir.path / "taken" / "KEPT.MO0"), "bundle");
  EXPECT_EQ(ReadTextFile(dir.path / "taken" / "NEXT.MO0"), "next bundle");
}

// A request to end waits for a running processor, and says so at once; the last line
// says that tavro ended.
TEST_F(MailProcessorResult, AnEndDuringAProcessorRunIsSaidAndTheLastLineSaysTavroEnded) {
  WriteTextFile(dir.path / "gate", "");
  WriteTextFile(dir.path / "inbound" / "SLOW.MO0", "bundle");
  TavroRun run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForLine(run, "Starting " + strProcessor, 1, 60));
  kill(run.pid, SIGTERM);
  EXPECT_TRUE(WaitForLine(run, "Ending once " + strProcessor + " has ended", 1, 30));
  fs::remove(dir.path / "gate");
  EXPECT_EQ(WaitForExit(run, 60), 0);
  std::vector<std::string> lines = ActivityLines(run);
  EXPECT_GT(FindLine(lines, strProcessor + " ended"),
            FindLine(lines, "Ending once " + strProcessor + " has ended"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "TAVRO ended");
}

TEST(HoldNameClash, TheProcessorRunsSoThatTheNewFileFollowsWithoutOtherMail) {
  TestDirectory dir;
  SetUpMailDirectory(dir.path);
  // Takes every file out of hold under a name of its own, so both versions stay.
  ReplaceProcessor(
      dir.path,
      "mkdir -p taken\n"
      "for f in hold/*; do [ -e \"$f\" ] && mv \"$f\" \"taken/$(date +%s%N)-${f#hold/}\"; "
      "done\n");
  // Put in place once tavro runs: mail in hold at the start is processed at once.
  TavroRun run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail", 1, 60));
  WriteTextFile(dir.path / "hold" / "SAME.MO0", "the bundle a failed toss left behind");
  WriteTextFile(dir.path / "inbound" / "SAME.MO0", "a new bundle of the same name");
  fs::path inbound = dir.path / "inbound";
  auto bothTaken = [&](const std::vector<std::string>&) {
    std::set<std::string> contents;
    if (fs::exists(dir.path / "taken"))
      for (const auto& entry : fs::directory_iterator(dir.path / "taken"))
        contents.insert(ReadTextFile(entry.path()));
    return contents == std::set<std::string>{"the bundle a failed toss left behind",
                                             "a new bundle of the same name"};
  };
  ASSERT_TRUE(WaitForLines(run, bothTaken, 60));
  EXPECT_EQ(StopTavro(run), 0);

  std::vector<std::string> lines = ActivityLines(run);
  int iRefused = FindLine(lines, "Copy of " + (inbound / "SAME.MO0").string() + " failed, RC=80");
  int iMoved = FindLine(lines, "Moved " + (inbound / "SAME.MO0").string());
  ASSERT_GE(iRefused, 0);
  EXPECT_GT(iMoved, iRefused);
  EXPECT_FALSE(fs::exists(inbound / "SAME.MO0"));
}

// A kill or a power cut after a copy and before the processor's run leaves mail in
// hold; the next start runs the processor for it without waiting for other mail.
TEST(MailLeftInHold, IsProcessedAtTheStartAndOnlyMailCountsAsSuch) {
  TestDirectory dir;
  SetUpMailDirectory(dir.path);
  WriteTextFile(dir.path / "hold" / "notes.txt", "not mail");
  TavroRun run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail", 1, 60));
  EXPECT_EQ(StopTavro(run), 0);
  EXPECT_EQ(ActivityLines(run),
            (std::vector<std::string>{"Ready", "Waiting for mail", "TAVRO ended"}));

  WriteTextFile(dir.path / "hold" / "LEFT.MO0", "moved before the kill");
  run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail", 1, 60));
  EXPECT_EQ(StopTavro(run), 0);
  std::string strProcessor = (dir.path / "toss.sh").string();
  EXPECT_EQ(ActivityLines(run),
            (std::vector<std::string>{"Ready", "Mail waiting in " + (dir.path / "hold").string(),
                                      "Starting " + strProcessor, strProcessor + " ended",
                                      "Waiting for mail", "TAVRO ended"}));
  EXPECT_EQ(ReadTextFile(dir.path / "taken" / "LEFT.MO0"), "moved before the kill");
}
