// The hand-off's promise against writers and a second tavro: the inbound file goes
// only when hold has exactly its bytes, and each arrival reaches the processor once.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "tests/fault/fault_mail.h"
#include "tests/fault/fault_setup.h"
#include "tests/fault/mailer.h"
#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

static const std::string strTail = "14 bytes more\n";

// Every file below dir whose content ends with what is asked for.
static int CountEndingWith(const fs::path& dir, const std::string& strEnd, uint64_t cbWhole) {
  int c = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.file_size() != cbWhole) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(cbWhole - strEnd.size()));
    std::string end(strEnd.size(), '\0');
    in.read(end.data(), static_cast<std::streamsize>(end.size()));
    if (end == strEnd) c++;
  }
  return c;
}

// Across two file systems, where a move is a copy that a writer can race.
class WholeMove : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path other = OtherFileSystemThan(dir.path);
    if (other.empty()) GTEST_SKIP() << "no second file system (/dev/shm) here";
    holdRoot = std::make_unique<TestDirectory>(other);
    dirs = SetUpFaultDirectories(dir.path, {}, holdRoot->path);
    uint64_t cbBig = static_cast<uint64_t>(FaultCount("TAVRO_FAULT_BIG_MIB", 128)) << 20;
    set = {FaultSeed(), {cbBig}};
    newcomers = {set.seed + 1, {4 << 20}};
    bundle = dirs.in1 / BundleName(0);
  }
  void TearDown() override {
    if (run.pid > 0) {
      EXPECT_EQ(StopTavro(run), 0);
    }
  }
  // Waits until tavro and its processor have taken everything.
  void WaitForQuiet() {
    ASSERT_TRUE(WaitUntil(
        [&] {
          return HoldsNoVisibleFile(dirs.in1) && HoldsNoVisibleFile(dirs.hold) &&
                 CountNamed(dirs.in1, ".") == 0;
        },
        300))
        << VisibleFiles(dirs.in1) << VisibleFiles(dirs.hold)
        << ReadTextFile(dir.path / "stdout.log");
  }

  TestDirectory dir;
  std::unique_ptr<TestDirectory> holdRoot;
  FaultDirs dirs;
  BundleSet set, newcomers;
  fs::path bundle;
  TavroRun run;
};

// The newcomer is left alone under its name and moved on its own turn.
TEST_F(WholeMove, ABundleRenamedOverTheNameDuringTheCopyIsMovedToo) {
  run = StartTavro(dir.path);
  bool fDelivered = false;
  // The move begins as soon as the bundle arrives: watch before it does.
  ASSERT_TRUE(
      WaitForCopyStart(dirs.hold, 60, [&] { fDelivered = DeliverDurably(set, 0, dirs.in1); }));
  ASSERT_TRUE(fDelivered);
  fs::path staged = dir.path / BundleName(0);
  int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_TRUE(WriteBundle(newcomers, 0, fd));
  close(fd);
  fs::rename(staged, bundle);
  WaitForQuiet();

  EXPECT_EQ(TakeCensus(set, {dirs.out}).copies[0], 1) << "the first bundle";
  EXPECT_EQ(TakeCensus(newcomers, {dirs.out}).copies[0], 1) << "the newcomer";
}

// A writer that appends by name while the copy is flushed: its bytes are never lost.
TEST_F(WholeMove, BytesAppendedByNameWhileTheCopyIsFlushedAreKept) {
  run = StartTavro(dir.path);
  bool fDelivered = false;
  // The move begins as soon as the bundle arrives: watch before it does.
  ASSERT_TRUE(
      WaitForCopyStart(dirs.hold, 60, [&] { fDelivered = DeliverDurably(set, 0, dirs.in1); }));
  ASSERT_TRUE(fDelivered);
  // The copy has all its bytes: now it is being flushed.
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& entry : fs::directory_iterator(dirs.hold))
          if (entry.path().filename().string().rfind(szTemporaryPrefix, 0) == 0 &&
              entry.file_size() == set.sizes[0])
            return true;
        return CountNamed(dirs.hold, szTemporaryPrefix) == 0;
      },
      60));
  std::ofstream(bundle, std::ios::app) << strTail;
  WaitForQuiet();

  EXPECT_EQ(CountEndingWith(dirs.out, strTail, strTail.size()) +
                CountEndingWith(dirs.out, strTail, set.sizes[0] + strTail.size()),
            1)
      << "the appended bytes";
}

// A writer that opens the claimed file ends the copy; the file goes back under its
// name and moves whole, with the writer's bytes, on a later pass.
TEST_F(WholeMove, AWriterOpeningTheClaimedFileGivesTheCopyUp) {
  run = StartTavro(dir.path);
  bool fDelivered = false;
  fs::path claimed =
      WaitForClaim(dirs.in1, 30, [&] { fDelivered = DeliverDurably(set, 0, dirs.in1); });
  ASSERT_TRUE(fDelivered);
  ASSERT_FALSE(claimed.empty());
  // The open waits until tavro lets go of its lease.
  std::ofstream(claimed, std::ios::app) << strTail;
  WaitForQuiet();

  EXPECT_GE(FindLine(ActivityLines(run), "Copy of " + bundle.string() + " failed, RC=32"), 0);
  EXPECT_EQ(CountEndingWith(dirs.out, strTail, set.sizes[0] + strTail.size()), 1);
  EXPECT_EQ(TakeCensus(set, {dirs.out}).copies[0], 0) << "a copy without the writer's bytes";
}

// Two copies of tavro on one node (a desktop's and a service's), started together on
// a backlog of large bundles, with a processor that takes a second: both offer the
// same bundles while their processors run, so both go for them at once afterwards.
// Every bundle is handed on and tossed once.
TEST(TwoTavros, OnOneNodeTossEveryBundleOnce) {
  TestDirectory dir;
  FaultDirs dirs = SetUpFaultDirectories(dir.path);
  WriteProcessor(dirs, "sleep 1");
  BundleSet set{FaultSeed(), {}};
  const int cBundles = FaultCount("TAVRO_FAULT_TWIN_BUNDLES", 12);
  for (int i = 0; i < cBundles; i++) set.sizes.push_back(16 << 20);
  for (int i = 0; i < cBundles; i++)
    ASSERT_TRUE(DeliverDurably(set, i, i % 2 ? dirs.in2 : dirs.in1));
  // Each its own output and error files: a failure shows both whole.
  int fdSecond = open((dir.path / "second.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int fdSecondErr = open((dir.path / "second.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  TavroRun first = StartTavro(dir.path);
  TavroOptions options;
  options.fdStdout = fdSecond;
  options.fdStderr = fdSecondErr;
  TavroRun second = StartTavro(dir.path, false, options);
  close(fdSecond);
  close(fdSecondErr);
  auto Logs = [&] {
    std::string s;
    for (const char* pszLog : {"stdout.log", "stderr.log", "second.log", "second.err"})
      s += std::string("--- ") + pszLog + ":\n" + ReadTextFile(dir.path / pszLog);
    return s;
  };
  // Done when nothing is left, hidden or not: a move in progress has its inbound file
  // under a claim and its copy under a temporary name, both hidden.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return CountNamed(dirs.in1, "") + CountNamed(dirs.in2, "") + CountNamed(dirs.hold, "") == 0;
      },
      300))
      << "left: " << VisibleFiles(dirs.in1) << VisibleFiles(dirs.in2) << VisibleFiles(dirs.hold)
      << "\n"
      << Logs();
  EXPECT_EQ(StopTavro(first), 0) << Logs();
  EXPECT_EQ(StopTavro(second), 0) << Logs();

  Census census = TakeCensus(set, {dirs.in1, dirs.in2, dirs.hold, dirs.out});
  EXPECT_EQ(Describe(census.Missing(cBundles)), "none") << "lost";
  EXPECT_EQ(census.Duplicates(), 0) << "tossed twice";
  EXPECT_EQ(Describe(census.broken), "none");
  // Each bundle handed on by one of them: one "Moved" line in both logs together.
  int cMoved = 0;
  for (const char* pszLog : {"stdout.log", "second.log"}) {
    std::ifstream in(dir.path / pszLog);
    for (std::string line; std::getline(in, line);) cMoved += line.find(" Moved ") == 15;
  }
  EXPECT_EQ(cMoved, cBundles) << Logs();
}

// As root, in a mount namespace of its own: an inbound directory mounted read-only, as
// a service unit that does not list it in ReadWritePaths= sees it.
TEST(ReadOnlyInbound, MailThereIsReportedOnceAndNeverHandedOn) {
  TestDirectory dir;
  FaultDirs dirs = SetUpFaultDirectories(dir.path);
  BundleSet set{FaultSeed(), {4000, 5000, 6000}};
  ASSERT_TRUE(DeliverDurably(set, 0, dirs.in1));
  TavroOptions options;
  options.wrapper = ReadOnlyMountWrapper(dirs.in1);
  if (options.wrapper.empty()) GTEST_SKIP() << "needs root and unshare for a read-only bind mount";
  TavroRun run = StartTavro(dir.path, false, options);
  if (WaitForExit(run, 2) >= 0) GTEST_SKIP() << "no read-only bind mount here";
  fs::path stuck = dirs.in1 / BundleName(0);
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail"));
  // Other mail keeps moving, pass after pass.
  for (uint32_t ulNumber : {1u, 2u}) {
    ASSERT_TRUE(DeliverDurably(set, ulNumber, dirs.in2));
    ASSERT_TRUE(WaitForLine(run, "Moved " + (dirs.in2 / BundleName(ulNumber)).string()));
  }
  ASSERT_TRUE(WaitUntil([&] { return HoldsNoVisibleFile(dirs.hold); }, 60));
  EXPECT_EQ(StopTavro(run), 0);

  std::vector<std::string> lines = ActivityLines(run);
  const std::string strReport = "Unable to move " + stuck.string() +
                                ", RC=19: its inbound directory is on a read-only file system";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), strReport), 1);
  EXPECT_EQ(FindLine(lines, "Moved " + stuck.string()), -1);
  EXPECT_TRUE(BundleIsWhole(set, 0, stuck));
  EXPECT_EQ(TakeCensus(set, {dirs.out}).copies.count(0), 0u)
      << "handed on from a read-only inbound";
}
