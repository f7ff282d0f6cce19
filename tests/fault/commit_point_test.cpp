// Hold on another file system than the inbound: a move commits at one point, the
// claim's rename to its mark on the inbound's disk, and nothing in hold carries a
// bundle's name before it. Two faults aimed at the moment a copy appears in hold
// (its hidden copy, or its name): the inbound's disk failing alone while tavro runs on,
// and a tavro killed there, whose mail another tavro then recovers while a processor
// it did not start takes from hold. The processor's census (what it got, counting
// doubles and losses) must hold every bundle once.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/fault/fault_mail.h"
#include "tests/fault/fault_setup.h"
#include "tests/fault/loop_image.h"
#include "tests/fault/mailer.h"
#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

namespace {

// Where the fault lands: the moment the claim's hidden copy appears in hold, the
// moment it holds the whole bundle (the claim not yet marked), or the moment a
// bundle's name appears there.
enum Point { kCopyAppears, kCopyWhole, kNameAppears };
struct Moment {
  const char* pszName;
  Point point;
};

// Watches hold from before tavro starts, so that no appearance is missed.
class HoldWatch {
 public:
  explicit HoldWatch(const fs::path& hold) : hold_(hold) {
    fd_ = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(fd_, hold.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~HoldWatch() { close(fd_); }
  // Waits (up to cSeconds) for the moment.
  bool Wait(Point point, uint64_t cbWhole, int cSeconds) {
    if (point != kCopyWhole) return WaitForName(point == kNameAppears, cSeconds);
    if (!WaitForName(false, cSeconds)) return false;
    for (;;) {
      std::error_code ec;
      uintmax_t cb = fs::file_size(copy_, ec);
      if (ec || cb >= cbWhole) return !ec;
    }
  }

 private:
  // Waits for a hidden copy (its path in copy_), or with fName for a visible name.
  bool WaitForName(bool fName, int cSeconds) {
    alignas(inotify_event) char buf[4096];
    for (int i = 0; i < cSeconds * 10; i++) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t cb = read(fd_, buf, sizeof buf);
      for (ssize_t off = 0; off < cb;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buf + off);
        off += sizeof(inotify_event) + event->len;
        if (event->len == 0) continue;
        std::string name = event->name;
        if (fName ? name[0] != '.' : name.rfind(szTemporaryPrefix, 0) == 0) {
          copy_ = hold_ / name;
          return true;
        }
      }
    }
    return false;
  }

  fs::path hold_, copy_;
  int fd_ = -1;
};

class CommitPoint : public ::testing::TestWithParam<Moment> {
 protected:
  void SetUp() override {
    set.seed = FaultSeed();
    set.sizes.assign(3, 16 << 20);  // long enough a copy for the fault to meet it
  }
  // Delivers the bundles, starts tavro and returns it at the moment of the fault. The
  // processor's runs land under root/out, off both mail disks.
  TavroRun RunUntilTheMoment() {
    dirs.out = dir.path / "out";
    fs::create_directories(dirs.out);
    WriteProcessor(dirs, "");
    for (uint32_t ul = 0; ul < set.sizes.size(); ul++)
      EXPECT_TRUE(DeliverDurably(set, ul, dirs.in1));
    HoldWatch watch(dirs.hold);
    TavroRun run = StartTavro(dir.path);
    EXPECT_TRUE(watch.Wait(GetParam().point, set.sizes[0], 60))
        << ReadTextFile(dir.path / "stdout.log");
    return run;
  }
  // Starts a tavro in a directory of its own on the same configuration, waits until
  // nothing is left to move and no mail waits in hold, and stops it.
  void DrainWithAnotherTavro() {
    TestDirectory other;
    fs::copy_file(dirs.root / "JOV.CFG", other.path / "JOV.CFG");
    TavroRun run = StartTavro(other.path);
    EXPECT_TRUE(WaitUntil(
        [&] { return HasEnded(run) || (NothingLeftToMove(dirs) && HoldsNoVisibleFile(dirs.hold)); },
        120))
        << "left: " << VisibleFiles(dirs.in1) << VisibleFiles(dirs.hold) << "; it said:\n"
        << ReadTextFile(other.path / "stdout.log");
    // Its processor run, if one started, has ended once the line after it is there.
    WaitForLines(run, [](const std::vector<std::string>& lines) {
      return lines.empty() || lines.back().find("Waiting for mail") != std::string::npos;
    });
    EXPECT_EQ(StopTavro(run), 0);
  }
  // Each bundle handed on once: in what the processor took, nothing left anywhere else.
  void ExpectEachBundleOnce() {
    Census taken = TakeCensus(set, {dirs.hold, dirs.out});
    EXPECT_EQ(Describe(taken.Missing(set.sizes.size())), "none") << "lost";
    EXPECT_EQ(Describe(taken.Doubled()), "none") << "handed on twice";
    EXPECT_EQ(Describe(taken.broken), "none");
    EXPECT_EQ(CountNamed(dirs.hold, "."), 0) << "hidden files left in hold";
  }

  TestDirectory dir;
  FaultDirs dirs;
  BundleSet set;
};

// The inbound's disk shut down alone while tavro runs on: a move that cannot commit
// is not handed to the processor (one red line); once the disk is back, the next
// start completes what the disk recorded as committed and undoes the rest.
TEST_P(CommitPoint, TheInboundsDiskFailingAloneHandsNoBundleOnTwice) {
  std::string strWhy = LoopImage::Unavailable("xfs");
  if (!strWhy.empty()) GTEST_SKIP() << "no loop images here: " << strWhy;
  TestDirectory imageDir{"/var/tmp"};
  LoopImage inbound, hold;
  ASSERT_TRUE(inbound.Create(imageDir.path / "in.img", 512ull << 20, imageDir.path / "in"));
  ASSERT_TRUE(hold.Create(imageDir.path / "hold.img", 512ull << 20, imageDir.path / "hold"));
  dirs = SetUpFaultDirectories(dir.path, imageDir.path / "in", imageDir.path / "hold");
  TavroRun run = RunUntilTheMoment();
  ASSERT_TRUE(inbound.Cut());
  // Runs on until the batch is over, its processor run included.
  EXPECT_TRUE(WaitForLine(run, "Waiting for mail", 2, 120))
      << ReadTextFile(dir.path / "stdout.log");
  std::string said = ReadTextFile(dir.path / "stdout.log");
  kill(run.pid, SIGKILL);
  WaitForExit(run, 30);
  ASSERT_TRUE(inbound.Remount());
  if (GetParam().point != kNameAppears) {
    EXPECT_NE(said.find("failed (I/O error)"), std::string::npos) << said;
  }
  EXPECT_EQ(said.find("unable to remove"), std::string::npos) << said;

  DrainWithAnotherTavro();
  ExpectEachBundleOnce();
}

// A tavro killed at that moment, a processor it did not start taking from hold (as
// cron or the mailer might), then another tavro recovering its mail.
TEST_P(CommitPoint, ATavroKilledWithItsCopyInHoldHandsNoBundleOnTwice) {
  fs::path other = OtherFileSystemThan(dir.path);
  if (other.empty()) GTEST_SKIP() << "no second file system (/dev/shm) here";
  TestDirectory holdDir{other};
  dirs = SetUpFaultDirectories(dir.path, {}, holdDir.path);
  TavroRun run = RunUntilTheMoment();
  kill(run.pid, SIGKILL);
  WaitForExit(run, 30);
  ASSERT_EQ(0, std::system(dirs.processor.c_str()));

  DrainWithAnotherTavro();
  ExpectEachBundleOnce();
}

INSTANTIATE_TEST_SUITE_P(AtTheMoment, CommitPoint,
                         ::testing::Values(Moment{"ItsHiddenCopyAppears", kCopyAppears},
                                           Moment{"ItsHiddenCopyIsWhole", kCopyWhole},
                                           Moment{"ItsNameAppears", kNameAppears}),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
