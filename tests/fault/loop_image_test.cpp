// The harness's power cut itself: after Cut and Remount the directories read again,
// from the disk as the log left it, even while a mount namespace made elsewhere on the
// machine after the mount (any unshare --mount) is alive.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/fault/fault_setup.h"
#include "tests/fault/loop_image.h"
#include "tests/mail/mail_test_files.h"

namespace fs = std::filesystem;

TEST(LoopImage, RemountAfterACutReadsTheDiskWhileAMountNamespaceMadeElsewhereLives) {
  std::string strWhy = LoopImage::Unavailable();
  if (!strWhy.empty()) GTEST_SKIP() << "no loop images here: " << strWhy;
  if (access("/usr/bin/nsenter", X_OK) != 0 || access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "needs nsenter and unshare";
  TestDirectory imageDir{"/var/tmp"}, dir;
  fs::path mnt = imageDir.path / "mnt";
  LoopImage image;
  ASSERT_TRUE(image.Create(imageDir.path / "mail.img", 512ull << 20, mnt));
  fs::create_directory(mnt / "in1");
  WriteTextFile(mnt / "in1" / "00000001.MO0", "first bundle");
  sync();

  // Another process of the machine, started from where this test was started, makes a
  // mount namespace of its own while the image is mounted, and lives on.
  fs::path ready = dir.path / "ready";
  pid_t pidOther = SpawnShell("exec nsenter --mount=/proc/" + std::to_string(getppid()) +
                                  "/ns/mnt unshare --mount --propagation private sh -c "
                                  "'touch " +
                                  ready.string() + " && exec sleep 600'",
                              dir.path);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(ready); }, 60));

  ASSERT_TRUE(image.Cut());
  bool fRemounted = image.Remount();
  std::error_code ec;
  fs::directory_iterator it(mnt / "in1", ec);
  std::string strContent = ec ? "" : ReadTextFile(mnt / "in1" / "00000001.MO0");
  EndProcessGroup(pidOther);
  ASSERT_TRUE(fRemounted);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ("first bundle", strContent);
}
