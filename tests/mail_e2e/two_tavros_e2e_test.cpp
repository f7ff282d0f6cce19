// Two real tavros watching one node, hold on the same file system, and a slow mail
// processor that takes no lock of its own: their runs over the one hold never
// overlap, so each bundle reaches the processor exactly once. And a tavro waiting for
// the other's run still ends at once when asked.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

namespace {

// Waits while the gate exists, then reads each file it can open over a second, notes
// its name and sha256 and removes it: two runs at once would both read a file whole.
const char szSlowProcessor[] = R"sh(#!/bin/sh
cd "$(dirname "$0")"
while [ -e gate ]; do sleep 0.1; done
for f in hold/*; do
  sum=$({ sleep 1; sha256sum; } < "$f") || continue
  echo "${f#hold/} ${sum%% *}" >> got.log
  rm -f -- "$f"
done
)sh";

std::string Sha256(const fs::path& file) {
  std::string strCommand = "sha256sum < '" + file.string() + "' | cut -c1-64";
  FILE* pPipe = popen(strCommand.c_str(), "r");
  char szSum[80] = "";
  if (pPipe != nullptr) {
    if (std::fgets(szSum, sizeof szSum, pPipe) == nullptr) szSum[0] = 0;
    pclose(pPipe);
  }
  std::string str = szSum;
  if (!str.empty() && str.back() == '\n') str.pop_back();
  return str;
}

// A tavro's own directory whose JOV.CFG names the node's inbound, hold and processor.
fs::path TavroDirectory(const fs::path& node, const std::string& strName) {
  fs::path dir = node / strName;
  fs::create_directories(dir);
  std::ofstream(dir / "JOV.CFG") << "Inbound " << (node / "inbound").string() << "\n"
                                 << "Hold " << (node / "hold").string() << "\n"
                                 << "MailProc " << (node / "toss.sh").string() << "\n"
                                 << "Invisible\nNoAlarm\n";
  return dir;
}

bool HasLine(const TavroRun& run, const std::string& strLine) {
  return FindLine(ActivityLines(run), strLine) >= 0;
}

// Ready, the last run over, nothing left in the inbound (hidden claims included) or hold.
bool Settled(const TavroRun& run, const fs::path& node) {
  std::vector<std::string> lines = ActivityLines(run);
  return !lines.empty() && lines.back() == "Waiting for mail" && fs::is_empty(node / "inbound") &&
         fs::is_empty(node / "hold");
}

}  // namespace

TEST(TwoTavrosOnOneNode, RunTheirProcessorsOneAtATimeSoEachBundleReachesItOnce) {
  TestDirectory node;
  fs::create_directories(node.path / "inbound");
  fs::create_directories(node.path / "hold");
  std::ofstream(node.path / "toss.sh") << szSlowProcessor;
  fs::permissions(node.path / "toss.sh", fs::perms::owner_all);
  const std::string strProcessor = (node.path / "toss.sh").string();
  const std::string strWaiting = "Waiting for " + strProcessor + " of another TAVRO";

  TavroRun runs[2] = {StartTavro(TavroDirectory(node.path, "a")),
                      StartTavro(TavroDirectory(node.path, "b"))};
  for (const TavroRun& run : runs) ASSERT_TRUE(WaitForLine(run, "Waiting for mail", 1, 60));

  // The first bundle starts a run held at the gate; the others then move with the
  // other tavro, whose batch ends while that run goes on.
  WriteTextFile(node.path / "gate", "");
  std::map<std::string, std::string> sent;  // name -> sha256
  auto Deliver = [&](int i) {
    std::string strName = "0000BEE" + std::to_string(i) + ".MO0";
    fs::path staged = node.path / strName;
    WriteTextFile(staged, "bundle " + std::to_string(i) + std::string(4096 * i, 'x'));
    sent[strName] = Sha256(staged);
    fs::rename(staged, node.path / "inbound" / strName);  // as a mailer: whole, at once
  };
  Deliver(0);
  int iFirst = -1;
  ASSERT_TRUE(WaitForLines(
      runs[0],
      [&](const std::vector<std::string>&) {
        for (int i = 0; i < 2; i++)
          if (HasLine(runs[i], "Starting " + strProcessor)) iFirst = i;
        return iFirst >= 0;
      },
      60));
  for (int i = 1; i < 6; i++) Deliver(i);
  const TavroRun& other = runs[1 - iFirst];
  // Without one run at a time, the other one starts its processor beside the first.
  ASSERT_TRUE(WaitForLines(
      other,
      [&](const std::vector<std::string>& lines) {
        return FindLine(lines, strWaiting) >= 0 || FindLine(lines, "Starting " + strProcessor) >= 0;
      },
      60));
  fs::remove(node.path / "gate");
  for (const TavroRun& run : runs)
    ASSERT_TRUE(WaitForLines(run, [&](const std::vector<std::string>&) {
      return Settled(runs[0], node.path) && Settled(runs[1], node.path);
    }));
  for (TavroRun& run : runs) EXPECT_EQ(StopTavro(run), 0);

  // Said once per wait: each time, its own run follows before it is said again.
  std::vector<std::string> otherLines = ActivityLines(other);
  int iWaiting = FindLine(otherLines, strWaiting);
  EXPECT_GE(iWaiting, 0);
  for (; iWaiting >= 0; iWaiting = FindLine(otherLines, strWaiting, iWaiting + 1)) {
    int iNext = FindLine(otherLines, strWaiting, iWaiting + 1);
    int iStarting = FindLine(otherLines, "Starting " + strProcessor, iWaiting);
    EXPECT_GT(iStarting, iWaiting);
    if (iNext >= 0) {
      EXPECT_LT(iStarting, iNext);
    }
  }
  // The census: every bundle once, whole; no double, no loss.
  std::map<std::string, int> counts;
  for (const std::string& strLine : FileLines(node.path / "got.log")) {
    std::string strName = strLine.substr(0, strLine.find(' '));
    counts[strName]++;
    EXPECT_EQ(strLine.substr(strLine.find(' ') + 1), sent[strName]) << strName;
  }
  for (const auto& [strName, strSum] : sent) EXPECT_EQ(counts[strName], 1) << strName;
  EXPECT_EQ(counts.size(), sent.size());
}

// A request to end while another run holds the holding directory ends tavro at once,
// without starting its processor; the mail waits in hold for the next run.
TEST(WaitingForAnotherRun, EndsAtOnceOnARequestToEnd) {
  TestDirectory dir;
  SetUpMailDirectory(dir.path);
  // Here the test itself holds the lock another tavro's run would hold.
  int fdHold = open((dir.path / "hold").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fdHold, 0);
  ASSERT_EQ(flock(fdHold, LOCK_EX), 0);
  TavroRun run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail", 1, 60));
  WriteTextFile(dir.path / "inbound" / "0000BEEF.MO0", "bundle");
  const std::string strProcessor = (dir.path / "toss.sh").string();
  ASSERT_TRUE(WaitForLine(run, "Waiting for " + strProcessor + " of another TAVRO", 1, 60));

  kill(run.pid, SIGTERM);
  EXPECT_EQ(WaitForExit(run, 60), 0);
  close(fdHold);
  std::vector<std::string> lines = ActivityLines(run);
  EXPECT_EQ(FindLine(lines, "Starting " + strProcessor), -1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "TAVRO ended");
  EXPECT_EQ(ReadTextFile(dir.path / "hold" / "0000BEEF.MO0"), "bundle");
}
