// Processors that misbehave once: tavro reports it, goes on, never runs two at a
// time, loses nothing, and hands no descriptor of its own to any of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/fault/fault_mail.h"
#include "tests/fault/fault_setup.h"
#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

struct Misbehaviour {
  const char* pszCase;
  std::string strOnce;   // shell lines run after the taking of the first run only
  bool fBrokenFile;      // the script is removed or made not executable instead
  mode_t modeBroken;     // 0: removed
  const char* pszEnded;  // the end line of the first run, after the processor's path
};

static const Misbehaviour aMisbehaviour[] = {
    {"ExitsNonZero", "exit 3", false, 0, " ended, RC=3"},
    {"KilledBySignal", "kill -KILL $$", false, 0, " ended, RC=137"},
    {"LeavesABackgroundChildHoldingItsOutput", "sleep 120 & echo $! > child.pid", false, 0,
     " ended"},
    {"RunsLongWhileMoreMailArrives", "sleep 4", false, 0, " ended"},
    {"DeletesTheHoldingDirectory", "rm -rf HOLD", false, 0, " ended"},
    {"IsMissing", "", true, 0, " ended, RC=127"},
    {"IsNotExecutable", "", true, 0644, " ended, RC=126"},
};

// The case's name, not its bytes, in test output.
static void PrintTo(const Misbehaviour& m, std::ostream* pOut) {
  *pOut << m.pszCase;
}

class MisbehavingProcessor : public ::testing::TestWithParam<Misbehaviour> {
 protected:
  void SetUp() override {
    dirs = SetUpFaultDirectories(dir.path);
    std::string strOnce = GetParam().strOnce;
    if (size_t at = strOnce.find("HOLD"); at != std::string::npos)
      strOnce.replace(at, 4, dirs.hold.string());
    // Each run notes its start, a run already going, and the descriptors it was given.
    strBefore =
        "cd " + dir.path.string() + "\n" +
        "[ -e busy ] && echo overlap >> overlaps.log\n"
        "touch busy\n"
        "ls -l /proc/self/fd/ | sed -n 's/.* \\([0-9]*\\) -> \\(.*\\)/\\1 \\2/p' >> fds.log\n";
    strAfter = "rm -f busy\n";
    WriteProcessor(dirs, strBefore,
                   strAfter + "if [ ! -e once ]; then touch once\n" + strOnce + "\nfi\n");
  }

  void Deliver(uint32_t ulNumber, const fs::path& in) {
    int fd = open((in / BundleName(ulNumber)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_TRUE(WriteBundle(set, ulNumber, fd));
    close(fd);
  }

  TestDirectory dir;
  FaultDirs dirs;
  std::string strBefore, strAfter;
  BundleSet set{FaultSeed(), {1000, 20000, 300000}};
};

TEST_P(MisbehavingProcessor, TavroGoesOnRunsNeverOverlapAndNothingIsLost) {
  const Misbehaviour& m = GetParam();
  std::string strStarting = "Starting " + dirs.processor.string();
  TavroRun run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail"));
  if (m.fBrokenFile) {
    if (m.modeBroken == 0) {
      fs::rename(dirs.processor, dir.path / "toss.away");
    } else {
      chmod(dirs.processor.c_str(), m.modeBroken);
    }
  }
  Deliver(0, dirs.in1);
  ASSERT_TRUE(WaitForLine(run, strStarting));
  // More mail while the first run goes on.
  Deliver(1, dirs.in2);
  Deliver(2, dirs.in1);
  ASSERT_TRUE(WaitForLines(run, [&](const std::vector<std::string>& lines) {
    return lines.size() > 4 && std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                                 return l.rfind(dirs.processor.string() + " ended", 0) == 0;
                               }) > 0;
  }));
  if (m.fBrokenFile) {
    fs::remove(dir.path / "toss.away");
    WriteProcessor(dirs, strBefore, strAfter);
  }
  fs::create_directories(dirs.hold);  // after a processor that took it away
  bool fAllTaken =
      WaitUntil([&] { return TakeCensus(set, {dirs.out}).copies.size() == set.sizes.size(); }, 120);
  EXPECT_EQ(StopTavro(run), 0);
  EXPECT_TRUE(fAllTaken) << "not taken: "
                         << Describe(TakeCensus(set, {dirs.out}).Missing(set.sizes.size()));
  EXPECT_EQ(Describe(TakeCensus(set, {dirs.out}).Doubled()), "none") << "handed on twice";

  std::vector<std::string> lines = ActivityLines(run);
  int iStart = FindLine(lines, strStarting);
  ASSERT_GE(iStart, 0);
  EXPECT_EQ(lines[iStart + 1], dirs.processor.string() + m.pszEnded);
  // Starts and ends alternate: never a second run before the first has ended.
  bool fRunning = false;
  for (const std::string& line : lines) {
    if (line == strStarting) {
      EXPECT_FALSE(fRunning) << "a run started before the last one ended";
      fRunning = true;
    } else if (line.rfind(dirs.processor.string() + " ended", 0) == 0) {
      EXPECT_TRUE(fRunning);
      fRunning = false;
    }
  }
  EXPECT_FALSE(fs::exists(dir.path / "overlaps.log"));
  // Descriptors 0 to 2, and above them nothing but what the shell and ls open.
  std::ifstream fds(dir.path / "fds.log");
  for (std::string line; std::getline(fds, line);) {
    std::istringstream in(line);
    int fd = -1;
    std::string target;
    in >> fd >> target;
    bool fOwn = fd <= 2 || target == "/dev/null" || target == dirs.processor.string() ||
                (target.rfind("/proc/", 0) == 0 && target.size() > 3 &&
                 target.compare(target.size() - 3, 3, "/fd") == 0);
    EXPECT_TRUE(fOwn) << "the processor was given descriptor " << line;
  }
  if (fs::exists(dir.path / "child.pid")) {
    if (std::system(("kill $(cat " + (dir.path / "child.pid").string() + ")").c_str()) != 0) {
      // the child has already ended
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Processor, MisbehavingProcessor, ::testing::ValuesIn(aMisbehaviour),
                         [](const auto& info) { return std::string(info.param.pszCase); });
