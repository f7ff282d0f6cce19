// The inbound's disk failing at the very commit of a move across file systems, aimed
// through the claim's test hook: just before the claim's rename to its mark, or just
// after it (the log written, or not) before its directory is flushed. The move is
// not made (ERROR_WRITE_FAULT), nothing stands in hold under the bundle's name, its
// copy stays hidden there; once the disk is back, recovery completes the move where
// the disk kept the mark and undoes it where it did not.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/dos/claim_steps.h"
#include "tests/fault/fault_setup.h"
#include "tests/fault/loop_image.h"
#include "tests/mail/mail_test_files.h"

namespace fs = std::filesystem;

namespace {

struct CommitCut {
  const char* pszName;
  dos::ClaimStep step;
  bool fFlushLog;
  bool fMoved;  // what recovery makes of it: the move completed, or undone
};

LoopImage* g_image;
const CommitCut* g_cut;

void CutAtTheStep(dos::ClaimStep step, const std::string&, const std::string&, const std::string&) {
  if (step == g_cut->step) {
    EXPECT_TRUE(g_image->Cut(g_cut->fFlushLog));
  }
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class CommitFailure : public ::testing::TestWithParam<CommitCut> {
 protected:
  void TearDown() override { dos::SetClaimStepForTest(nullptr); }
};

TEST_P(CommitFailure, ADiskFailingAtTheCommitLeavesTheMoveToRecoveryOnceTheDiskIsBack) {
  std::string strWhy = LoopImage::Unavailable("xfs");
  if (!strWhy.empty()) GTEST_SKIP() << "no loop images here: " << strWhy;
  TestDirectory imageDir{"/var/tmp"}, dir;
  fs::path other = OtherFileSystemThan(imageDir.path);
  if (other.empty()) GTEST_SKIP() << "no second file system (/dev/shm) here";
  TestDirectory holdDir{other};
  LoopImage image;
  ASSERT_TRUE(image.Create(imageDir.path / "in.img", 512ull << 20, imageDir.path / "mnt"));
  fs::path in = imageDir.path / "mnt", file = in / "00000001.MO0", hold = holdDir.path;
  {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(12, write(fd, "first bundle", 12));
    ASSERT_EQ(0, fsync(fd));
    close(fd);
  }
  g_image = &image;
  g_cut = &GetParam();
  dos::SetClaimStepForTest(CutAtTheStep);

  HCLAIM hc;
  ASSERT_EQ(NO_ERROR, DosClaimFile(file.c_str(), &hc));
  EXPECT_EQ(ERROR_WRITE_FAULT,
            DosMoveClaimed(hc, hold.c_str(), DCPY_EXISTING | DCPY_KEEPDIFFERENT));
  dos::SetClaimStepForTest(nullptr);
  EXPECT_EQ(ERROR_WRITE_FAULT, DosReleaseClaim(hc, CLAIM_RESTORE));
  ASSERT_EQ(1u, Names(hold).size());
  EXPECT_EQ(0u, Names(hold)[0].rfind(".tavro-copy.", 0)) << Names(hold)[0];

  ASSERT_TRUE(image.Remount());
  LEFTOVERS left;
  ASSERT_EQ(NO_ERROR, DosRecoverClaims(in.c_str(), hold.c_str(), 0, nullptr, nullptr, &left));
  fs::path moved = GetParam().fMoved ? hold / "00000001.MO0" : file;
  EXPECT_EQ("first bundle", ReadTextFile(moved));
  EXPECT_EQ(std::vector<std::string>{"00000001.MO0"}, Names(GetParam().fMoved ? hold : in));
  std::vector<std::string> rest = Names(GetParam().fMoved ? in : hold);
  rest.erase(std::remove(rest.begin(), rest.end(), "lost+found"), rest.end());
  EXPECT_EQ(std::vector<std::string>{}, rest);
}

INSTANTIATE_TEST_SUITE_P(
    Cut, CommitFailure,
    ::testing::Values(CommitCut{"BeforeTheMark", dos::kClaimMarking, true, false},
                      CommitCut{"AfterTheMarkItsLogWritten", dos::kClaimMarked, true, true},
                      CommitCut{"AfterTheMarkItsLogLost", dos::kClaimMarked, false, false}),
    [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
