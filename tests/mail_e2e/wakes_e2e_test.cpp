// When the real tavro's threads wake: not at rest, at once for a change of an inbound,
// and, with NoPause, a backlog goes to the processor as one batch. Told from the
// threads' voluntary context switches, which count every time a thread went to sleep.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSchedIdle = 5;  // the scanner's scheduling policy

struct ThreadWakes {
  pid_t tid = 0;
  int iPolicy = -1;
  long cSwitches = 0;
};

// Each thread of the process: its scheduling policy and voluntary context switches.
std::vector<ThreadWakes> Threads(pid_t pid) {
  std::vector<ThreadWakes> threads;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    ThreadWakes t;
    t.tid = std::stoi(task.path().filename().string());
    std::ifstream stat(task.path() / "stat");
    std::string strStat((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(strStat.substr(strStat.rfind(')') + 2));
    std::string strField;
    for (int i = 3; i <= 41 && fields >> strField; i++)
      if (i == 41) t.iPolicy = std::stoi(strField);
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.cSwitches = std::stol(line.substr(24));
    threads.push_back(t);
  }
  return threads;
}

// Each thread's voluntary context switches: a thread that went to sleep, came or
// ended changes them.
std::map<pid_t, long> AllSwitches(pid_t pid) {
  std::map<pid_t, long> switches;
  for (const ThreadWakes& t : Threads(pid)) switches[t.tid] = t.cSwitches;
  return switches;
}

long ScannerSwitches(pid_t pid) {
  for (const ThreadWakes& t : Threads(pid))
    if (t.iPolicy == kSchedIdle) return t.cSwitches;
  return -1;
}

// Whether a window of cSeconds comes in which no thread of the process wakes; looks
// for one in three windows, the bound of a hang.
bool ComesToRest(pid_t pid, int cSeconds) {
  for (int i = 0; i < 3; i++) {
    std::map<pid_t, long> before = AllSwitches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(cSeconds));
    if (AllSwitches(pid) == before) return true;
  }
  return false;
}

class Wakes : public ::testing::Test {
 protected:
  void SetUp() override { SetUpMailDirectory(dir.path); }
  TestDirectory dir;
  fs::path in = dir.path / "inbound";
};

}  // namespace

// With no mail in the inbound nothing is searched and no thread wakes, not even the
// mover's look for leftovers every 30 s, since none is shown; a bundle renamed in, as
// a mailer finishes one, wakes the scanner and is moved.
TEST_F(Wakes, AtRestNoThreadWakesAndABundleRenamedInIsMoved) {
  TavroRun run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail"));
  EXPECT_TRUE(ComesToRest(run.pid, 31)) << "a thread of tavro wakes while nothing changes";

  WriteTextFile(dir.path / "0000ABCD.MO0", "bundle");
  fs::rename(dir.path / "0000ABCD.MO0", in / "0000ABCD.MO0");
  EXPECT_TRUE(WaitForLine(run, "Moved " + (in / "0000ABCD.MO0").string()));
  EXPECT_EQ(StopTavro(run), 0);
}

// NoPause: while the processor runs (for mail an earlier run left in hold), the
// scanner offers a whole backlog in each pass, so it is one batch and one more run.
// The scanner's passes are counted by its sleeps: with the pause, each offer is one.
TEST_F(Wakes, WithNoPauseABacklogIsOneBatchAndOneProcessorRun) {
  std::ofstream(dir.path / "JOV.CFG", std::ios::app) << "NoPause\n";
  constexpr int cFiles = 30;
  for (int i = 0; i < cFiles; i++)
    WriteTextFile(in / ("0000" + std::to_string(1000 + i) + ".PKT"), "packet");
  WriteTextFile(dir.path / "hold" / "0000FFFF.PKT", "left by an earlier run");
  WriteTextFile(dir.path / "gate", "");
  TavroRun run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForLines(run, [](const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.rfind("Starting ", 0) == 0; });
  }));
  // Three sleeps of the scanner: at least two whole passes while the processor runs.
  long cSince = ScannerSwitches(run.pid);
  ASSERT_GE(cSince, 0) << "no thread at idle priority";
  for (int i = 0; i < 600 && ScannerSwitches(run.pid) < cSince + 3; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  fs::remove(dir.path / "gate");

  for (int i = 0; i < cFiles; i++)
    ASSERT_TRUE(
        WaitForLine(run, "Moved " + (in / ("0000" + std::to_string(1000 + i) + ".PKT")).string()));
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail", 2));
  EXPECT_EQ(StopTavro(run), 0);
  const std::vector<std::string> runs = ProcessorRuns(dir.path);
  ASSERT_EQ(runs.size(), 2u) << "the backlog took more than one batch";
  EXPECT_EQ(std::count(runs[1].begin(), runs[1].end(), ' '), cFiles + 1) << runs[1];
}
