// What the real tavro does about its mail processor's result, and about a file that
// waits in the holding directory under the name of a new one.
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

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

// A node in dir whose processor runs strScript, and its tavro once it waits for mail.
static TavroRun StartWithProcessor(const fs::path& dir, const std::string& strScript) {
  SetUpMailDirectory(dir);
  ReplaceProcessor(dir, strScript);
  TavroRun run = StartTavro(dir);
  EXPECT_TRUE(WaitForLine(run, "Waiting for mail", 1, 60));
  return run;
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

// Counts the renames of a name out of a directory: every attempt to move a file
// begins with one (its claim).
class RenamesOutOf {
 public:
  RenamesOutOf(const fs::path& dir, const std::string& strName)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), strName_(strName) {
    inotify_add_watch(fd_, dir.c_str(), IN_MOVED_FROM);
  }
  ~RenamesOutOf() { close(fd_); }
  int Count() {
    alignas(inotify_event) char buf[4096];
    for (ssize_t cb; (cb = read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + cb;) {
        auto* pEvent = reinterpret_cast<inotify_event*>(p);
        if (pEvent->len > 0 && strName_ == pEvent->name) c_++;
        p += sizeof(inotify_event) + pEvent->len;
      }
    }
    return c_;
  }

 private:
  int fd_;
  std::string strName_;
  int c_ = 0;
};

// A new bundle under the name of one that still waits in hold: said once, the
// processor run once for it, then silence while the scanner offers it again on every
// pass; once the old one has gone, the new one moves.
TEST(HoldNameClash, IsSaidOnceAndRunsTheProcessorOnceThenTheNewFileMovesWhenTheOldIsGone) {
  TestDirectory dir;
  // Notes each run; takes every file out of hold, but the waiting one while "keep" exists.
  // The clash is put in place once tavro runs: mail in hold at the start goes at once.
  TavroRun run =
      StartWithProcessor(dir.path,
                         "echo run >> runs.log\n"
                         "mkdir -p taken\n"
                         "for f in hold/*; do\n"
                         "  [ -e keep ] && [ \"${f#hold/}\" = SAME.MO0 ] && continue\n"
                         "  [ -e \"$f\" ] && mv \"$f\" \"taken/$(date +%s%N)-${f#hold/}\"\n"
                         "done\n");
  const fs::path inbound = dir.path / "inbound";
  const fs::path waiting = dir.path / "hold" / "SAME.MO0";
  const std::string strProcessor = (dir.path / "toss.sh").string();
  WriteTextFile(dir.path / "keep", "");
  WriteTextFile(waiting, "the bundle a failed toss left behind");
  RenamesOutOf attempts(inbound, "SAME.MO0");
  WriteTextFile(inbound / "SAME.MO0", "a new bundle of the same name");
  const std::string strClash = "Copy of " + (inbound / "SAME.MO0").string() +
                               " failed, RC=80: a different file of that name still waits in " +
                               (dir.path / "hold").string();
  const std::string strLeft = waiting.string() + " still in hold after " + strProcessor + " ended";
  ASSERT_TRUE(WaitForLine(run, strLeft, 1, 60));
  // Three more passes that find the new file and cannot move it.
  const int cBefore = attempts.Count();
  ASSERT_TRUE(WaitForLines(
      run, [&](const auto&) { return attempts.Count() >= cBefore + 3; }, 60));
  std::vector<std::string> lines = ActivityLines(run);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), strClash), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), strLeft), 1);
  EXPECT_EQ(ProcessorRuns(dir.path).size(), 1u);

  // The old one goes (by hand here): the new one moves on the next pass.
  fs::remove(dir.path / "keep");
  fs::rename(waiting, dir.path / "taken-by-hand");
  ASSERT_TRUE(WaitForLine(run, "Moved " + (inbound / "SAME.MO0").string(), 1, 60));
  ASSERT_TRUE(WaitForLine(run, strProcessor + " ended", 2, 60));
  EXPECT_EQ(StopTavro(run), 0);
  lines = ActivityLines(run);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), strClash), 1);
  EXPECT_EQ(ProcessorRuns(dir.path).size(), 2u);
  std::vector<std::string> taken;
  for (const auto& entry : fs::directory_iterator(dir.path / "taken"))
    taken.push_back(ReadTextFile(entry.path()));
  EXPECT_EQ(taken, std::vector<std::string>{"a new bundle of the same name"});
  EXPECT_FALSE(fs::exists(inbound / "SAME.MO0"));
}

// A start-up run for mail waiting in hold that leaves mail names every file it left.
TEST(MailLeftInHold, AfterTheStartUpRunEveryFileLeftIsNamed) {
  TestDirectory dir;
  SetUpMailDirectory(dir.path);
  ReplaceProcessor(dir.path, "exit 0\n");
  const fs::path hold = dir.path / "hold";
  WriteTextFile(hold / "0000BEEF.MO0", "first bundle");
  WriteTextFile(hold / "0000CAFE.TU1", "second bundle");
  TavroRun run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail", 1, 60));
  EXPECT_EQ(StopTavro(run), 0);

  const std::string strProcessor = (dir.path / "toss.sh").string();
  std::vector<std::string> lines = ActivityLines(run);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"Ready", "Mail waiting in " + hold.string(),
                                      "Starting " + strProcessor, strProcessor + " ended"}));
  std::set<std::string> named(lines.begin() + 4, lines.begin() + 6);
  EXPECT_EQ(
      named,
      (std::set<std::string>{
          (hold / "0000BEEF.MO0").string() + " still in hold after " + strProcessor + " ended",
          (hold / "0000CAFE.TU1").string() + " still in hold after " + strProcessor + " ended"}));
  EXPECT_EQ(lines[6], "Waiting for mail");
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

// A file put into hold while the run goes on (another TAVRO's move) was not given to
// it: it waits for the next run and is not named as left by this one.
TEST(MailLeftInHold, AFileThatArrivedDuringTheRunIsNotNamedAsLeftByIt) {
  TestDirectory dir;
  // Takes what it listed at its start, once the gate has gone.
  TavroRun run = StartWithProcessor(dir.path,
                                    "ls hold > listed\n"
                                    "while [ -e gate ]; do sleep 0.1; done\n"
                                    "mkdir -p taken\n"
                                    "for f in $(cat listed); do mv \"hold/$f\" taken/; done\n");
  WriteTextFile(dir.path / "gate", "");
  WriteTextFile(dir.path / "inbound" / "0000BEEF.MO0", "given to the run");
  const std::string strProcessor = (dir.path / "toss.sh").string();
  ASSERT_TRUE(WaitForLines(
      run, [&](const auto&) { return fs::exists(dir.path / "listed"); }, 60));
  WriteTextFile(dir.path / "hold" / "0000CAFE.MO0", "moved in by another TAVRO");
  fs::remove(dir.path / "gate");
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail", 2, 60));
  EXPECT_EQ(StopTavro(run), 0);

  std::vector<std::string> lines = ActivityLines(run);
  EXPECT_GE(FindLine(lines, strProcessor + " ended"), 0);
  EXPECT_EQ(FindLine(lines, (dir.path / "hold" / "0000CAFE.MO0").string() +
                                " still in hold after " + strProcessor + " ended"),
            -1);
  EXPECT_EQ(ReadTextFile(dir.path / "taken" / "0000BEEF.MO0"), "given to the run");
  EXPECT_EQ(ReadTextFile(dir.path / "hold" / "0000CAFE.MO0"), "moved in by another TAVRO");
}
