// tavro killed with SIGKILL at random moments, and at the moment it starts a move
// (a claim renamed into hold on one file system, a copy across two), while a mailer
// keeps writing bundles and a processor takes them out of hold: each bundle reaches
// the processor once, and none comes back after its "Moved".
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/fault/fault_mail.h"
#include "tests/fault/fault_setup.h"
#include "tests/fault/mailer.h"
#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

struct KillPlacement {
  const char* pszName;
  bool fOtherFileSystem;  // hold on another file system than the inbound directories
};

class KilledAtAnyMoment : public ::testing::TestWithParam<KillPlacement> {};

TEST_P(KilledAtAnyMoment, EveryBundleIsHandedOnOnceWholeAndNoneIsPartialUnderAMailName) {
  TestDirectory dir;
  std::unique_ptr<TestDirectory> holdRoot;
  if (GetParam().fOtherFileSystem) {
    fs::path other = OtherFileSystemThan(dir.path);
    if (other.empty()) GTEST_SKIP() << "no second file system (/dev/shm) here";
    holdRoot = std::make_unique<TestDirectory>(other);
  }
  FaultDirs dirs = SetUpFaultDirectories(dir.path, {}, holdRoot ? holdRoot->path : fs::path());
  BundleSet set;
  set.seed = FaultSeed();
  const int cKills = FaultCount("TAVRO_FAULT_KILLS", 30);
  ChooseSizes(&set, 100000, 4 << 20);
  std::mt19937_64 rng(set.seed);

  Mailer mailer(set, dirs, 0, {false, 500, 2500});
  int cDuringCopy = 0;
  std::set<std::string> leftByKills;  // temporary copies found after a kill
  std::vector<uint32_t> back;         // said to have moved, and in an inbound after the kill
  for (int iKill = 0; iKill < cKills; iKill++) {
    TavroRun run = StartTavro(dir.path);
    ASSERT_GT(run.pid, 0);
    // Every other kill lands just after a move has begun; the rest anywhere.
    auto MoveBegins = [&] {
      return GetParam().fOtherFileSystem ? WaitForCopyStart(dirs.hold, 4)
                                         : !WaitForClaim(dirs.in1, 4).empty();
    };
    if (iKill % 2 == 1 && MoveBegins()) {
      cDuringCopy++;
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 2500));
    }
    kill(run.pid, SIGKILL);
    ASSERT_EQ(WaitForExit(run, 30), 128 + SIGKILL)
        << "tavro ended by itself; its output:\n"
        << ReadTextFile(dir.path / "stdout.log") << ReadTextFile(dir.path / "stderr.log");
    for (uint32_t ul : BackAfterMoved(set, MovedBundles(ActivityLines(run)), {dirs.in1, dirs.in2}))
      back.push_back(ul);
    for (const auto& entry : fs::directory_iterator(dirs.hold)) {
      std::string name = entry.path().filename().string();
      if (name.rfind(szTemporaryPrefix, 0) == 0) leftByKills.insert(name);
    }
  }
  mailer.Stop();

  // One last undisturbed run moves what the kills left in the inbound directories;
  // what they left in hold waits there for the processor's next run.
  TavroRun run = StartTavro(dir.path);
  // Up, with the claims of the kills put back, and able to take a request to end.
  EXPECT_TRUE(WaitForLine(run, "Ready", 1, 180))
      << "its output:\n"
      << ReadTextFile(dir.path / "stdout.log") << ReadTextFile(dir.path / "stderr.log");
  // Generous: on a loaded machine each move's flushes can take seconds.
  EXPECT_TRUE(WaitUntil([&] { return HasEnded(run) || NothingLeftToMove(dirs); }, 480) &&
              !HasEnded(run))
      << "mail left after the last run: " << VisibleFiles(dirs.in1) << VisibleFiles(dirs.in2)
      << VisibleFiles(dirs.hold) << "and "
      << CountNamed(dirs.in1, szClaimPrefix) + CountNamed(dirs.in2, szClaimPrefix)
      << " claims; its output:\n"
      << ReadTextFile(dir.path / "stdout.log") << ReadTextFile(dir.path / "stderr.log");
  EXPECT_EQ(StopTavro(run), 0);

  Census census = TakeCensus(set, {dirs.in1, dirs.in2, dirs.hold, dirs.out});
  // Whole in hold or taken twice: handed on twice (a claim still hidden is not, yet).
  Census taken = TakeCensus(set, {dirs.hold, dirs.out});
  std::printf(
      "kills survived: %d (%d just after a copy began); bundles: %u; taken twice: %d; "
      "temporary copies left by the kills: %zu\n",
      cKills, cDuringCopy, mailer.Next(), taken.Duplicates(), leftByKills.size());
  EXPECT_EQ(Describe(census.Missing(mailer.Next())), "none") << "lost";
  EXPECT_EQ(Describe(census.broken), "none") << "partial or unknown under a mail name";
  EXPECT_EQ(Describe(taken.Doubled()), "none") << "handed on twice";
  EXPECT_EQ(Describe(back), "none") << "back in an inbound after its \"Moved\"";
  // Start-up removes the temporary copies that a kill left in hold.
  EXPECT_EQ(CountNamed(dirs.hold, szTemporaryPrefix), 0);
  EXPECT_GT(cDuringCopy, 0);
}

INSTANTIATE_TEST_SUITE_P(Holds, KilledAtAnyMoment,
                         ::testing::Values(KillPlacement{"OneFileSystem", false},
                                           KillPlacement{"TwoFileSystems", true}),
                         [](const auto& info) { return std::string(info.param.pszName); });
