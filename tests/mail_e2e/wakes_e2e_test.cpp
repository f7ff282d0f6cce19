// When the real tavro's threads wake: not at rest (told from the threads' voluntary
// context switches, which count every time a thread went to sleep), at once for a
// change of an inbound, and, with NoPause, a backlog goes to the processor as one batch.
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/inotify_wait.h"
#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

namespace {

// Each thread's voluntary context switches: a thread that went to sleep, came or
// ended changes them.
std::map<pid_t, long> AllSwitches(pid_t pid) {
  std::map<pid_t, long> switches;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    long& cSwitches = switches[std::stoi(task.path().filename().string())];
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) cSwitches = std::stol(line.substr(24));
  }
  return switches;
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
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's own thread in tavro wakes while nothing changes";
#endif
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
// The gate opens once a pass that offered every file has ended: the scanner tests a
// file (opens it) just before it offers it, so a file tested again after every file
// was tested once shows a new pass.
TEST_F(Wakes, WithNoPauseABacklogIsOneBatchAndOneProcessorRun) {
  std::ofstream(dir.path / "JOV.CFG", std::ios::app) << "NoPause\n";
  constexpr int cFiles = 30;
  for (int i = 0; i < cFiles; i++)
    WriteTextFile(in / ("0000" + std::to_string(1000 + i) + ".PKT"), "packet");
  WriteTextFile(dir.path / "hold" / "0000FFFF.PKT", "left by an earlier run");
  WriteTextFile(dir.path / "gate", "");
  TavroRun run;
  std::set<std::string> tested;
  std::string strLastNew;
  ASSERT_TRUE(WaitForInotify(
      in, IN_OPEN, 120,
      [&](const inotify_event& event) {
        if (event.len == 0) return false;  // the directory itself
        if (tested.insert(event.name).second) {
          strLastNew = event.name;
          return false;
        }
        return static_cast<int>(tested.size()) == cFiles && strLastNew != event.name;
      },
      [&] { run = StartTavro(dir.path); }))
      << "tested: " << tested.size();
  ASSERT_TRUE(WaitForLines(run, [](const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.rfind("Starting ", 0) == 0; });
  }));
  fs::remove(dir.path / "gate");

  for (int i = 0; i < cFiles; i++)
    ASSERT_TRUE(
        WaitForLine(run, "Moved " + (in / ("0000" + std::to_string(1000 + i) + ".PKT")).string()));
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail", 2));
  EXPECT_EQ(StopTavro(run), 0);
  const std::vector<std::string> runs = ProcessorRuns(dir.path);
  ASSERT_EQ(runs.size(), 2u) << "the backlog took more than one batch; "
                             << ReadTextFile(dir.path / "runs.log") << "its output:\n"
                             << ReadTextFile(dir.path / "stdout.log");
  EXPECT_EQ(std::count(runs[1].begin(), runs[1].end(), ' '), cFiles + 1) << runs[1];
}
