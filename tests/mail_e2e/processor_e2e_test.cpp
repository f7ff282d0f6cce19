// What the real tavro does about its mail processor's result, and about a file that
// waits in the holding directory under the name of a new one.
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

TEST(MailProcessorResult, AFailingProcessorIsLoggedWithItsResultCode) {
  TestDirectory dir;
  SetUpMailDirectory(dir.path);
  ReplaceProcessor(dir.path, "exit 3\n");
  WriteTextFile(dir.path / "inbound" / "FAIL.MO0", "bundle");

  TavroRun run = StartTavro(dir.path);
  std::string strProcessor = (dir.path / "toss.sh").string();
  EXPECT_TRUE(WaitForLine(run, strProcessor + " ended, RC=3", 1, 60));
  EXPECT_EQ(FindLine(ActivityLines(run), strProcessor + " ended"), -1);
  EXPECT_EQ(StopTavro(run), 0);
  EXPECT_EQ(ReadTextFile(dir.path / "hold" / "FAIL.MO0"), "bundle");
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
  EXPECT_EQ(ActivityLines(run), (std::vector<std::string>{"Ready", "Waiting for mail"}));

  WriteTextFile(dir.path / "hold" / "LEFT.MO0", "moved before the kill");
  run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail", 1, 60));
  EXPECT_EQ(StopTavro(run), 0);
  std::string strProcessor = (dir.path / "toss.sh").string();
  EXPECT_EQ(ActivityLines(run),
            (std::vector<std::string>{"Ready", "Mail waiting in " + (dir.path / "hold").string(),
                                      "Starting " + strProcessor, strProcessor + " ended",
                                      "Waiting for mail"}));
  EXPECT_EQ(ReadTextFile(dir.path / "taken" / "LEFT.MO0"), "moved before the kill");
}
