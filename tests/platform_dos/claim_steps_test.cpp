// Claims against what another process may do between their steps, done at that very
// moment through the claim's test hook: a newcomer renamed under the name just before
// the claim's rename, another file under the hidden name just before its removal, a
// different file under the name in hold just before the move takes it, and a rewrite
// in place that restores the size and the times. And what the directories hold at
// each step of a move.
#include "platform/dos.h"
#include "platform/dos/claim_steps.h"
#include "platform/dos/inuse.h"
#include "tests/platform_dos/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <thread>

namespace {

using Names = std::vector<std::string>;

// The file the hook renames in at its step, and the hidden name it found.
std::string g_staged;
dos::ClaimStep g_step;
std::string g_hidden;

void RenameStagedFileOverTheHiddenName(dos::ClaimStep step, const std::string& dir,
                                       const std::string&, const std::string& hidden) {
  if (step != g_step) return;
  g_hidden = dir + "/" + hidden;
  std::rename(g_staged.c_str(), g_hidden.c_str());
}

class ClaimStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(in_.c_str(), 0755));
    ASSERT_EQ(0, mkdir(hold_.c_str(), 0755));
    WriteFile(file_, "first bundle");
    g_staged = dir_ / "staged";
  }
  void TearDown() override {
    dos::SetClaimStepForTest(nullptr);
    dos::ForceProcScan(false);
  }
  // At the step, the staged file is renamed over the hidden name.
  void RenameOverTheHiddenNameAt(dos::ClaimStep step, const std::string& content) {
    WriteFile(g_staged, content);
    g_step = step;
    g_hidden.clear();
    dos::SetClaimStepForTest(RenameStagedFileOverTheHiddenName);
  }

  TempDir dir_;
  std::string in_ = dir_ / "in";
  std::string hold_ = dir_ / "hold";
  std::string file_ = dir_ / "in/00000001.MO0";
};

// A newcomer renamed under the name between the claim's open and its rename is what
// the rename hides, while the file opened is gone: the newcomer is not claimed in the
// opened file's place, goes back under its name, and moves on its own turn.
TEST_F(ClaimStepTest, ANewcomerUnderTheNameAtTheRenameGoesBackAndMovesOnItsOwnTurn) {
  RenameOverTheHiddenNameAt(dos::kClaimRenamed, "newcomer");
  HCLAIM hc;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, DosClaimFile(file_.c_str(), &hc));
  dos::SetClaimStepForTest(nullptr);
  ASSERT_FALSE(g_hidden.empty()) << "the hook was never called";
  EXPECT_EQ(Names{"00000001.MO0"}, List(in_));
  EXPECT_EQ("newcomer", ReadFile(file_));

  ASSERT_EQ(NO_ERROR, DosClaimFile(file_.c_str(), &hc));
  ASSERT_EQ(NO_ERROR, DosMoveClaimed(hc, hold_.c_str(), DCPY_EXISTING));
  ASSERT_EQ(NO_ERROR, DosReleaseClaim(hc, CLAIM_REMOVE));
  EXPECT_EQ("newcomer", ReadFile(hold_ + "/00000001.MO0"));
  EXPECT_EQ(Names{}, List(in_));
}

// Whatever stands under the hidden name when the claimed file is to leave it and is
// not the file claimed (put there by anyone) is left alone: not renamed into hold on
// one file system, not removed in place of the mark after a copy across two.
TEST_F(ClaimStepTest, AnotherFileUnderTheHiddenNameAtTheRemovalIsNotTaken) {
  HCLAIM hc;
  ASSERT_EQ(NO_ERROR, DosClaimFile(file_.c_str(), &hc));
  RenameOverTheHiddenNameAt(dos::kClaimRemoving, "another file");
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, DosMoveClaimed(hc, hold_.c_str(), DCPY_EXISTING));
  ASSERT_FALSE(g_hidden.empty()) << "the hook was never called";
  EXPECT_EQ("another file", ReadFile(g_hidden));
  EXPECT_EQ(Names{}, List(hold_));
  dos::SetClaimStepForTest(nullptr);
  DosReleaseClaim(hc, CLAIM_RESTORE);

  TempDir other("/dev/shm");
  struct stat here, there;
  if (stat(in_.c_str(), &here) != 0 || stat(other.path().c_str(), &there) != 0 ||
      here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system (/dev/shm) here";
  WriteFile(file_, "first bundle");
  ASSERT_EQ(NO_ERROR, DosClaimFile(file_.c_str(), &hc));
  ASSERT_EQ(NO_ERROR, DosMoveClaimed(hc, other.path().c_str(), DCPY_EXISTING));
  RenameOverTheHiddenNameAt(dos::kClaimRemoving, "yet another file");
  EXPECT_EQ(NO_ERROR, DosReleaseClaim(hc, CLAIM_REMOVE));  // its move is complete all the same
  EXPECT_EQ("yet another file", ReadFile(g_hidden));
  EXPECT_EQ("first bundle", ReadFile(other / "00000001.MO0"));
}

// Where no lease can be had, a writer that rewrote the claimed file in place and is
// gone again is seen only in the file's status: same size and times put back, but a
// new change time. The copy is given up and the file goes back with its new bytes.
TEST_F(ClaimStepTest, ARewriteInPlaceWithSizeAndTimesRestoredGivesTheCopyUp) {
  dos::ForceProcScan(true);
  RUN_WHERE_PROC_SEES_ALL();
  HCLAIM hc;
  ASSERT_EQ(NO_ERROR, DosClaimFile(file_.c_str(), &hc));
  std::string hidden;
  for (const std::string& name : List(in_)) hidden = in_ + "/" + name;
  struct stat before, after;
  ASSERT_EQ(0, stat(hidden.c_str(), &before));
  int fd = open(hidden.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(12, pwrite(fd, "FIRST BUNDLE", 12, 0));
  close(fd);
  // Times put back until the change time, which nobody can set, has moved on (the
  // clock may still stand in the claim's tick).
  const timespec times[2] = {before.st_atim, before.st_mtim};
  bool fChanged = false;
  for (int i = 0; i < 10000 && !fChanged; i++) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(0, utimensat(AT_FDCWD, hidden.c_str(), times, 0));
    ASSERT_EQ(0, stat(hidden.c_str(), &after));
    fChanged = after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
               after.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
  }
  ASSERT_TRUE(fChanged);
  ASSERT_EQ(before.st_size, after.st_size);
  ASSERT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  ASSERT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  EXPECT_EQ(ERROR_SHARING_VIOLATION, DosMoveClaimed(hc, hold_.c_str(), DCPY_EXISTING));
  EXPECT_EQ(NO_ERROR, DosReleaseClaim(hc, CLAIM_RESTORE));
  EXPECT_EQ("FIRST BUNDLE", ReadFile(file_));
  EXPECT_EQ(Names{}, List(hold_));
}

// Where the holding directory lies: on the inbound's file system, or on another one.
struct Placement {
  const char* pszName;
  bool fOtherFileSystem;
  // What inbound and hold hold at each step of one move, tokens written as T: where
  // the claim is to leave its hidden name, where it is to become its mark and has just
  // become it (across file systems), where the file is to take its name in hold, where
  // the claim's last trace is to go, and at the end.
  std::vector<std::string> steps;
};

// What the hook saw at each step, and where to look.
std::vector<std::string> g_seen;
std::string g_in, g_hold;

// "in: NAMES | hold: NAMES", hidden names' tokens as T, a hidden copy's bytes beside it.
std::string Picture() {
  static const std::regex token(R"(^(\.tavro-[a-z]+\.)[0-9a-f]{8}\.)");
  std::string picture;
  for (const std::string& dir : {g_in, g_hold}) {
    picture += picture.empty() ? "in:" : " | hold:";
    for (const std::string& name : List(dir)) {
      picture += " " + std::regex_replace(name, token, "$1T.");
      if (name.rfind(".tavro-copy.", 0) == 0) picture += "=" + ReadFile(dir + "/" + name);
    }
  }
  return picture;
}

void SeeEachStep(dos::ClaimStep step, const std::string&, const std::string&, const std::string&) {
  if (step != dos::kClaimRenamed) g_seen.push_back(Picture());
}

class ClaimOrderTest : public ClaimStepTest, public ::testing::WithParamInterface<Placement> {
 protected:
  void SetUp() override {
    ClaimStepTest::SetUp();
    if (GetParam().fOtherFileSystem) {
      other_ = std::make_unique<TempDir>("/dev/shm");
      struct stat here, there;
      if (stat(in_.c_str(), &here) != 0 || stat(other_->path().c_str(), &there) != 0 ||
          here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system (/dev/shm) here";
      hold_ = other_->path() + "/hold";
      ASSERT_EQ(0, mkdir(hold_.c_str(), 0755));
    }
    g_staged = hold_ + ".staged";  // on hold's file system, to be renamed in
    g_in = in_;
    g_hold = hold_;
    g_seen.clear();
  }
  std::unique_ptr<TempDir> other_;
};

// Across two file systems the move commits at one point, the claim's rename to its
// mark: before it, hold holds only a hidden copy (whole) that nobody takes for mail;
// the copy takes its name only once the mark stands, and the mark goes last. On one
// file system the rename into hold is the one point.
TEST_P(ClaimOrderTest, AMoveShowsItsNameInHoldOnlyAfterItsCommit) {
  dos::SetClaimStepForTest(SeeEachStep);
  HCLAIM hc;
  ASSERT_EQ(NO_ERROR, DosClaimFile(file_.c_str(), &hc));
  ASSERT_EQ(NO_ERROR, DosMoveClaimed(hc, hold_.c_str(), DCPY_EXISTING | DCPY_KEEPDIFFERENT));
  ASSERT_EQ(NO_ERROR, DosReleaseClaim(hc, CLAIM_REMOVE));
  dos::SetClaimStepForTest(nullptr);
  g_seen.push_back(Picture());
  EXPECT_EQ(GetParam().steps, g_seen);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, ClaimOrderTest,
    ::testing::Values(
        Placement{"OneFileSystem",
                  false,
                  {"in: .tavro-claim.T.00000001.MO0 | hold:",
                   "in: .tavro-claim.T.00000001.MO0 | hold:", "in: | hold: 00000001.MO0"}},
        Placement{
            "TwoFileSystems",
            true,
            {"in: .tavro-claim.T.00000001.MO0 | hold: .tavro-copy.T.00000001.MO0=first bundle",
             "in: .tavro-claim.T.00000001.MO0 | hold: .tavro-copy.T.00000001.MO0=first bundle",
             "in: .tavro-moved.T.00000001.MO0 | hold: .tavro-copy.T.00000001.MO0=first bundle",
             "in: .tavro-moved.T.00000001.MO0 | hold: .tavro-copy.T.00000001.MO0=first bundle",
             "in: .tavro-moved.T.00000001.MO0 | hold: 00000001.MO0", "in: | hold: 00000001.MO0"}}),
    [](const auto& info) { return std::string(info.param.pszName); });

// A different file that arrives in hold under the bundle's name between the look at
// the name and the move's rename is never replaced: it is kept, the move refused, and
// the bundle goes back under its name, nothing of it left in hold.
TEST_P(ClaimOrderTest, AFileArrivingInHoldUnderTheNameJustBeforeThePublishIsKept) {
  WriteFile(g_staged, "another bundle");
  dos::SetClaimStepForTest(
      [](dos::ClaimStep step, const std::string&, const std::string& name, const std::string&) {
        if (step == dos::kClaimPublishing)
          std::rename(g_staged.c_str(), (g_hold + "/" + name).c_str());
      });
  HCLAIM hc;
  ASSERT_EQ(NO_ERROR, DosClaimFile(file_.c_str(), &hc));
  EXPECT_EQ(ERROR_FILE_EXISTS,
            DosMoveClaimed(hc, hold_.c_str(), DCPY_EXISTING | DCPY_KEEPDIFFERENT));
  dos::SetClaimStepForTest(nullptr);
  EXPECT_EQ(NO_ERROR, DosReleaseClaim(hc, CLAIM_RESTORE));
  EXPECT_EQ(Names{"00000001.MO0"}, List(hold_));
  EXPECT_EQ("another bundle", ReadFile(hold_ + "/00000001.MO0"));
  EXPECT_EQ(Names{"00000001.MO0"}, List(in_));
  EXPECT_EQ("first bundle", ReadFile(file_));
}

}  // namespace
