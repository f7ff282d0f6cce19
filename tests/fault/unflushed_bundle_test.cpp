// A mailer that renames a received bundle into the inbound without flushing it (as
// binkd does), and a power cut right after tavro said "Moved", the log written up to
// that moment: after the log replays the bundle stands whole in hold, on XFS and on
// ext4. A move that renamed the mailer's inode into hold without flushing its data
// leaves it empty or short there.
#include <signal.h>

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

struct FileSystem {
  const char* pszName;
  const char* pszType;
};

class UnflushedBundle : public ::testing::TestWithParam<FileSystem> {
 protected:
  void SetUp() override {
    std::string strWhy = LoopImage::Unavailable(GetParam().pszType);
    if (!strWhy.empty()) GTEST_SKIP() << "no power cut here: " << strWhy;
    ASSERT_TRUE(image.Create(imageDir.path / "mail.img", 512ull << 20, imageDir.path / "mnt",
                             GetParam().pszType));
    dirs = SetUpFaultDirectories(dir.path, imageDir.path / "mnt");
    WriteProcessor(dirs, "exit 0");  // the bundle stays in hold to be looked at
    set.seed = FaultSeed();
  }

  TestDirectory dir, imageDir{"/var/tmp"};
  LoopImage image;
  FaultDirs dirs;
  BundleSet set;
};

TEST_P(UnflushedBundle, ABundleTheMailerNeverFlushedIsWholeInHoldAfterACutRightAfterMoved) {
  const uint64_t sizes[] = {64 << 10, 1 << 20, 8 << 20};
  set.sizes.assign(std::begin(sizes), std::end(sizes));
  std::vector<std::string> notWhole;
  for (uint32_t ul = 0; ul < set.sizes.size(); ul++) {
    TavroRun run = StartTavro(dir.path);
    ASSERT_TRUE(WaitForLine(run, "Ready", 1, 60));
    ASSERT_TRUE(DeliverUnflushed(set, ul, dirs.in1));
    bool fMoved = WaitForLines(run, [&](const std::vector<std::string>& lines) {
      std::vector<uint32_t> moved = MovedBundles(lines);
      return std::find(moved.begin(), moved.end(), ul) != moved.end();
    });
    ASSERT_TRUE(image.Cut(true));
    kill(run.pid, SIGKILL);
    WaitForExit(run, 30);
    ASSERT_TRUE(fMoved) << ReadTextFile(dir.path / "stdout.log");
    ASSERT_TRUE(image.Remount());
    fs::path held = dirs.hold / BundleName(ul);
    if (!BundleIsWhole(set, ul, held))
      notWhole.push_back(BundleName(ul) + " (" +
                         (fs::exists(held) ? std::to_string(fs::file_size(held)) + " bytes"
                                           : std::string("missing")) +
                         ")");
    fs::remove(held);
  }
  EXPECT_EQ(Describe(notWhole), "none") << "of " << set.sizes.size() << " bundles after \"Moved\"";
}

INSTANTIATE_TEST_SUITE_P(Cut, UnflushedBundle,
                         ::testing::Values(FileSystem{"Xfs", "xfs"}, FileSystem{"Ext4", "ext4"}),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
