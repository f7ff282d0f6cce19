// The real tavro beside a notify socket of the test's own, as systemd would give it
// to a Type=notify unit: readiness, the one-line status, the end, and the watchdog.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"
#include "tests/service_e2e/notify_listener.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Index of the first line from iFrom on that matches, or -1.
int Find(const Lines& lines, const std::string& strRegex, int iFrom = 0) {
  std::regex re(strRegex);
  for (int i = iFrom; i < static_cast<int>(lines.size()); i++) {
    if (std::regex_search(lines[i], re)) return i;
  }
  return -1;
}

int CountFrom(const Lines& lines, const std::string& strLine, int iFrom, int iTo) {
  return static_cast<int>(std::count(lines.begin() + iFrom, lines.begin() + iTo, strLine));
}

std::string Quoted(const fs::path& path) {
  return std::regex_replace(path.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

const std::string kTime = "[0-9]{2} [A-Z][a-z]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

class ServiceNotify : public testing::Test {
 protected:
  void SetUp() override { SetUpMailDirectory(dir.path); }
  void TearDown() override {
    fs::remove(dir.path / "gate");
    StopTavro(run);
  }
  // As systemd starts a unit of WatchdogSec=2: with no mail, the scanner still
  // completes a pass within half of that.
  TavroRun Start() {
    TavroOptions options;
    options.env = {notify.Env(), "WATCHDOG_USEC=2000000"};
    return StartTavro(dir.path, false, options);
  }

  TestDirectory dir;
  NotifyListener notify{dir.path / "notify.sock"};
  TavroRun run;
};

TEST_F(ServiceNotify, TellsReadyTheProcessorRunAndAnEndThatWaitsForIt) {
  const std::string strToss = Quoted(dir.path / "toss.sh");
  WriteTextFile(dir.path / "gate", "");
  run = Start();
  ASSERT_TRUE(notify.WaitFor(
      [](const Lines& l) { return Find(l, "^STATUS=Waiting for mail; 0 files moved") >= 0; }));
  const int iReady = Find(notify.lines, "^READY=1$");
  ASSERT_GE(iReady, 0);
  EXPECT_LT(iReady, Find(notify.lines, "^STATUS=Waiting for mail"));
  EXPECT_EQ(Find(notify.lines, "^READY=1$", iReady + 1), -1);

  WriteTextFile(dir.path / "inbound" / "0000ABCD.MO0", "bundle");
  const std::string strRunning =
      "^STATUS=Running " + strToss + " since " + kTime + "; 1 file moved since start$";
  ASSERT_TRUE(notify.WaitFor([&](const Lines& l) { return Find(l, strRunning) >= 0; }));
  // The scanner goes on completing passes while the processor runs: no hang.
  const int iRunning = Find(notify.lines, strRunning);
  ASSERT_TRUE(notify.WaitFor([&](const Lines& l) {
    return CountFrom(l, "WATCHDOG=1", iRunning, static_cast<int>(l.size())) >= 2;
  }));

  kill(run.pid, SIGTERM);
  const std::string strEnding = "^STATUS=Ending once " + strToss + " has ended \\(running since " +
                                kTime + "\\); 1 file moved since start$";
  ASSERT_TRUE(notify.WaitFor([&](const Lines& l) { return Find(l, strEnding) >= 0; }));
  const int iStopping = Find(notify.lines, "^STOPPING=1$");
  EXPECT_GE(iStopping, 0);
  EXPECT_LT(iStopping, Find(notify.lines, strEnding));
  EXPECT_EQ(WaitForExit(run, 2), -1) << "ended before the processor";

  fs::remove(dir.path / "gate");
  EXPECT_EQ(WaitForExit(run, 60), 0);
}

// With no mail, the scanner sleeps until an inbound changes, but not past the
// watchdog: it completes a pass within half of the watchdog's time all the same.
TEST_F(ServiceNotify, FeedsTheWatchdogAtRestWithNoMailInTheInbounds) {
  run = Start();
  ASSERT_TRUE(notify.WaitFor(
      [](const Lines& l) { return Find(l, "^STATUS=Waiting for mail; 0 files moved") >= 0; }));
  const int iWaiting = Find(notify.lines, "^STATUS=Waiting for mail; 0 files moved");
  EXPECT_TRUE(notify.WaitFor([&](const Lines& l) {
    return CountFrom(l, "WATCHDOG=1", iWaiting, static_cast<int>(l.size())) >= 3;
  }));
}

// Mail that a run left in hold shows in the status, with since when, until a run
// takes it.
TEST_F(ServiceNotify, SaysHowManyFilesWaitInHoldAndSinceWhenWhileAnyDo) {
  std::ofstream(dir.path / "toss.sh") << "#!/bin/sh\ncd \"$(dirname \"$0\")\"\n[ -e keep ] && exit "
                                         "0\nmkdir -p taken && mv hold/* taken/\n";
  WriteTextFile(dir.path / "keep", "");
  WriteTextFile(dir.path / "hold" / "0000BEEF.MO0", "first bundle");
  WriteTextFile(dir.path / "hold" / "0000CAFE.TU1", "second bundle");
  run = Start();
  const std::string strLeft =
      "^STATUS=Waiting for mail; 0 files moved since start; 2 files "
      "waiting in hold since " +
      kTime + "; last error ";
  ASSERT_TRUE(notify.WaitFor([&](const Lines& l) { return Find(l, strLeft) >= 0; }));

  fs::remove(dir.path / "keep");
  WriteTextFile(dir.path / "inbound" / "0000D00D.MO0", "third bundle");
  ASSERT_TRUE(notify.WaitFor([](const Lines& l) {
    return Find(l, "^STATUS=Waiting for mail; 1 file moved since start; last error ") >= 0;
  }));
  EXPECT_EQ(ReadTextFile(dir.path / "taken" / "0000BEEF.MO0"), "first bundle");
}

// A claim that an earlier run left (its mover gone, its lock free) is back under its
// name before the manager hears READY: whatever is ordered after tavro finds no mail
// hidden in an inbound.
TEST_F(ServiceNotify, AClaimLeftByAnEarlierRunIsBackUnderItsNameBeforeReady) {
  const fs::path inbound = dir.path / "inbound";
  const fs::path claim = inbound / ".tavro-claim.0000abcd.0000ABCD.MO0";
  WriteTextFile(claim, "bundle");
  run = Start();
  ASSERT_TRUE(notify.WaitFor([](const Lines& l) { return Find(l, "^READY=1$") >= 0; }));
  EXPECT_FALSE(fs::exists(claim)) << "still hidden when READY arrived";
  // tavro's own lines give the order too: they are written before READY is sent.
  ASSERT_TRUE(WaitForLine(run, "Ready"));
  const Lines lines = ActivityLines(run);
  const int iPutBack =
      FindLine(lines, "Put back 1 files that a move had taken out of " + inbound.string());
  EXPECT_GE(iPutBack, 0);
  EXPECT_LT(iPutBack, FindLine(lines, "Ready"));
  // And then it moves as any other.
  EXPECT_TRUE(WaitForLine(run, "Moved " + (inbound / "0000ABCD.MO0").string()));
}

// The scanner pauses a second after each file it offers: a backlog is a long pass,
// and must feed the watchdog all the same.
TEST_F(ServiceNotify, FeedsTheWatchdogFileByFileThroughABacklogAndShowsTheLastRedLine) {
  std::ofstream(dir.path / "toss.sh", std::ios::app) << "exit 3\n";
  const int cFiles = 6;
  for (int i = 0; i < cFiles; i++)
    WriteTextFile(dir.path / "inbound" / ("0000ABC" + std::to_string(i) + ".MO0"), "bundle");
  run = Start();
  const std::string strAll = "; " + std::to_string(cFiles) + " files moved since start";
  ASSERT_TRUE(notify.WaitFor([&](const Lines& l) { return Find(l, strAll) >= 0; }));

  const int iAll = Find(notify.lines, strAll);
  EXPECT_GE(CountFrom(notify.lines, "WATCHDOG=1", 0, iAll), cFiles - 1);
  const std::string strError =
      "; last error " + kTime + " " + Quoted(dir.path / "toss.sh") + " ended, RC=3$";
  ASSERT_TRUE(notify.WaitFor([&](const Lines& l) { return Find(l, strError) >= 0; }));
  EXPECT_EQ(Find(notify.lines, "last error", 0), Find(notify.lines, strError));
}

}  // namespace
