// Power cut at random moments: the mail directories on an XFS image on a loop device,
// shut down without a log flush while a careful mailer delivers, tavro moves and a
// processor takes; then unmounted, mounted again (the log replays) and checked: nothing
// lost or broken, nothing handed on twice, nothing back in an inbound after its
// "Moved". The same harness run against a mover that copies without flushing must
// find losses.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/fault/fault_mail.h"
#include "tests/fault/fault_setup.h"
#include "tests/fault/mailer.h"
#include "tests/fault/loop_image.h"
#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

// What one cut did to the mail.
struct CutFindings {
  std::vector<uint32_t> lost;       // delivered, and now whole nowhere
  std::vector<std::string> broken;  // not whole under a mail name
  std::vector<uint32_t> unmoved;    // logged "Moved", and now neither in hold nor taken
  std::vector<uint32_t> back;       // logged "Moved", and in an inbound again
  std::vector<uint32_t> doubled;    // handed on twice: more than once in hold and taken
  int cTemporaries = 0;             // hidden temporary copies in hold after the cut
  bool Clean() const {
    return lost.empty() && broken.empty() && unmoved.empty() && back.empty() && doubled.empty();
  }
};

// Copies with cp, which does not flush, then deletes the inbound file: what a power
// cut does to it is what the harness must catch.
static std::string CarelessMover(const FaultDirs& dirs) {
  return "while :; do\n"
         "  for f in " +
         dirs.in1.string() + "/* " + dirs.in2.string() +
         "/*; do\n"
         "    [ -f \"$f\" ] || continue\n"
         "    cp \"$f\" " +
         dirs.hold.string() + "/ && rm \"$f\" && echo \"Moved $f\" >> " +
         (dirs.root / "careless.log").string() +
         "\n"
         "  done\n"
         "  " +
         dirs.processor.string() +
         "\n"
         "  sleep 0.2\n"
         "done\n";
}

class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string strWhy = LoopImage::Unavailable();
    if (!strWhy.empty()) GTEST_SKIP() << "no power-cut test here: " << strWhy;
    set.seed = FaultSeed();
    cCuts = FaultCount("TAVRO_FAULT_CUTS", 5);
    cbBig = static_cast<uint64_t>(FaultCount("TAVRO_FAULT_BIG_MIB", 256)) << 20;
    ChooseSizes(&set, 100000, 1 << 20);
    rng.seed(set.seed);
    // On disk, not in a memory file system: the image holds every big bundle.
    uint64_t cbImage = (1ull << 30) + 2 * cbBig * (cCuts / 10 + 1);
    ASSERT_TRUE(image.Create(imageDir.path / "mail.img", cbImage, imageDir.path / "mnt"));
    dirs = SetUpFaultDirectories(dir.path, imageDir.path / "mnt");
  }

  // One run of the mover ended by a cut, and what the cut left. With a big bundle
  // the cut lands just after tavro took it: inbound and hold share the image, so the
  // move is a rename, and the cut meets its flushes.
  CutFindings RunAndCut(bool fCareless, bool fBigBundle) {
    if (fBigBundle) {
      set.sizes[ulNext] = cbBig;
      EXPECT_TRUE(DeliverDurably(set, ulNext, dirs.in1));
      delivered.insert(ulNext++);
    }
    // About a bundle every two seconds: tavro, with its pause after each offer,
    // keeps up, and the big bundle's turn comes soon.
    const MailerStyle style = {true, 1000, 3000};
    TavroRun run;
    pid_t pidCareless = -1;
    if (fCareless) {
      pidCareless = SpawnShell(CarelessMover(dirs), dir.path);
    } else {
      run = StartTavro(dir.path);
    }
    std::unique_ptr<Mailer> mailer;
    if (fBigBundle) {
      fs::path big = dirs.in1 / BundleName(ulNext - 1);
      EXPECT_TRUE(WaitUntil([&] { return !fs::exists(big); }, 300))
          << "the big bundle was never taken";
      mailer = std::make_unique<Mailer>(set, dirs, ulNext, style);
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
    } else {
      mailer = std::make_unique<Mailer>(set, dirs, ulNext, style);
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 3700));
    }
    EXPECT_TRUE(image.Cut());
    mailer->Stop();
    if (fCareless) {
      EndProcessGroup(pidCareless);
    } else {
      kill(run.pid, SIGKILL);
      WaitForExit(run, 30);
    }
    std::vector<std::string> lines = fCareless ? CarelessLines() : ActivityLines(run);
    std::vector<uint32_t> moved = MovedBundles(lines);
    // A move the cut met is told in words: moved but not on disk, or not moved.
    for (const std::string& line : lines)
      EXPECT_EQ(line.find("unable to remove"), std::string::npos) << line;
    EXPECT_TRUE(image.Remount());

    for (uint32_t ul : mailer->Delivered()) delivered.insert(ul);
    ulNext = mailer->Next();
    CutFindings findings;
    Census all = TakeCensus(set, {dirs.in1, dirs.in2, dirs.hold, dirs.out});
    Census taken = TakeCensus(set, {dirs.hold, dirs.out});
    for (uint32_t ul : delivered) {
      if (all.copies.count(ul) == 0) findings.lost.push_back(ul);
    }
    findings.broken = all.broken;
    for (uint32_t ul : moved) {
      if (taken.copies.count(ul) == 0) findings.unmoved.push_back(ul);
    }
    findings.back = BackAfterMoved(set, moved, {dirs.in1, dirs.in2});
    // Each doubled bundle once, at the cut that doubled it.
    for (uint32_t ul : taken.Doubled()) {
      if (doubled.insert(ul).second) findings.doubled.push_back(ul);
    }
    findings.cTemporaries = CountNamed(dirs.hold, ".tavro-copy.");
    // The mailer's unfinished hidden files are its own business; tavro's claims are
    // put back at its next start.
    for (const fs::path& in : {dirs.in1, dirs.in2}) {
      for (const auto& entry : fs::directory_iterator(in)) {
        std::string name = entry.path().filename().string();
        if (name[0] == '.' && name.rfind(szClaimPrefix, 0) != 0) fs::remove(entry.path());
      }
    }
    // A broken file is reported once; the next cut starts clean.
    for (const std::string& path : findings.broken) fs::remove(path);
    return findings;
  }

  std::vector<std::string> CarelessLines() {
    std::vector<std::string> lines;
    std::ifstream in(dir.path / "careless.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static std::string Report(const CutFindings& f) {
    return "lost: " + Describe(f.lost) + "; broken: " + Describe(f.broken) +
           "; logged Moved but gone: " + Describe(f.unmoved) +
           "; logged Moved and back in an inbound: " + Describe(f.back) +
           "; handed on twice: " + Describe(f.doubled);
  }

  TestDirectory dir, imageDir{"/var/tmp"};
  LoopImage image;
  FaultDirs dirs;
  BundleSet set;
  std::mt19937_64 rng;
  int cCuts = 0;
  uint64_t cbBig = 0;
  uint32_t ulNext = 0;
  std::set<uint32_t> delivered;
  std::set<uint32_t> doubled;  // found handed on twice after an earlier cut
};

TEST_F(PowerCut, EveryBundleIsHandedOnOnceWholeAndNoMovedFileComesBackAfterTheLogReplays) {
  int cTemporaries = 0, cBig = 0;
  for (int iCut = 0; iCut < cCuts; iCut++) {
    bool fBig = iCut % 10 == 1;
    cBig += fBig;
    CutFindings findings = RunAndCut(false, fBig);
    cTemporaries += findings.cTemporaries;
    EXPECT_TRUE(findings.Clean()) << "cut " << iCut << (fBig ? " (big bundle)" : "") << ": "
                                  << Report(findings);
  }
  // Undisturbed, tavro clears its stale temporary copies and moves the rest.
  TavroRun run = StartTavro(dir.path);
  // Up, with the claims of the cuts put back, and able to take a request to end.
  EXPECT_TRUE(WaitForLine(run, "Ready", 1, 180))
      << "its output:\n"
      << ReadTextFile(dir.path / "stdout.log") << ReadTextFile(dir.path / "stderr.log");
  EXPECT_TRUE(WaitUntil([&] { return HasEnded(run) || NothingLeftToMove(dirs); }, 600) &&
              !HasEnded(run))
      << "mail left: " << VisibleFiles(dirs.in1) << VisibleFiles(dirs.in2) << "; its output:\n"
      << ReadTextFile(dir.path / "stdout.log") << ReadTextFile(dir.path / "stderr.log");
  EXPECT_EQ(StopTavro(run), 0);
  Census census = TakeCensus(set, {dirs.hold, dirs.out});
  std::vector<uint32_t> lost;
  for (uint32_t ul : delivered) {
    if (census.copies.count(ul) == 0) lost.push_back(ul);
  }
  std::printf(
      "cuts survived: %d (%d just after a %llu MiB bundle was taken); bundles delivered: %zu; "
      "temporary copies found after the cuts: %d\n",
      cCuts, cBig, static_cast<unsigned long long>(cbBig >> 20), delivered.size(), cTemporaries);
  EXPECT_EQ(Describe(lost), "none") << "neither in hold nor taken";
  EXPECT_EQ(Describe(census.Doubled()), "none") << "handed on twice";
  EXPECT_EQ(Describe(census.broken), "none");
  EXPECT_EQ(CountNamed(dirs.hold, ".tavro-copy."), 0);
}

// The harness has teeth: a mover that does not flush loses mail under the same cuts.
TEST_F(PowerCut, CarelessMoverWithoutFlushIsCaughtLosingMail) {
  int iCut = 0;
  CutFindings findings;
  for (; iCut < std::max(cCuts, 5) && findings.Clean(); iCut++) {
    findings = RunAndCut(true, false);
  }
  std::printf("careless mover after %d cuts: %s\n", iCut, Report(findings).c_str());
  EXPECT_FALSE(findings.Clean());
}
