// The holding directory on a small tmpfs: a bundle larger than its free space.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/fault/fault_mail.h"
#include "tests/fault/fault_setup.h"
#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

// A tmpfs of the given size mounted over a directory for as long as it lives.
struct SmallDisk {
  fs::path dir;
  bool fMounted = false;
  SmallDisk(const fs::path& at, const char* pszSize) : dir(at) {
    fMounted = Mount(std::string("size=") + pszSize);
  }
  ~SmallDisk() {
    if (fMounted && std::system(("umount " + dir.string()).c_str()) != 0) {
      // nothing more to do: the directory goes with the test all the same
    }
  }
  bool Mount(const std::string& strOptions) {
    std::string strRemount = fMounted ? "remount," : "";
    return std::system(("mount -t tmpfs -o " + strRemount + strOptions + " tavro-hold " +
                        dir.string() + " 2>/dev/null")
                           .c_str()) == 0;
  }
};

TEST(DiskFull, BundleLargerThanTheFreeSpaceStaysWholeLeavesNoTemporaryAndMovesOnceThereIsRoom) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TestDirectory dir;
  FaultDirs dirs = SetUpFaultDirectories(dir.path);
  SmallDisk disk(dirs.hold, "1m");
  ASSERT_TRUE(disk.fMounted);
  BundleSet set{FaultSeed(), {3 << 20, 10 << 10}};
  fs::path big = dirs.in1 / BundleName(0), small = dirs.in2 / BundleName(1);
  for (uint32_t ul : {0u, 1u}) {
    WriteTextFile(ul == 0 ? big : small, "");
    int fd = open((ul == 0 ? big : small).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_TRUE(WriteBundle(set, ul, fd));
    close(fd);
  }

  TavroRun run = StartTavro(dir.path);
  std::string strFailed = "Copy of " + big.string() + " failed, RC=112: the disk holding " +
                          dirs.hold.string() + " is full";
  ASSERT_TRUE(WaitForLine(run, strFailed));
  ASSERT_TRUE(WaitForLine(run, "Moved " + small.string()));
  EXPECT_TRUE(BundleIsWhole(set, 0, big));
  EXPECT_EQ(CountNamed(dirs.hold, "."), 0) << "a temporary copy was left in the full directory";

  ASSERT_TRUE(disk.Mount("size=16m"));
  ASSERT_TRUE(WaitForLine(run, "Moved " + big.string()));
  EXPECT_TRUE(WaitUntil([&] { return HoldsNoVisibleFile(dirs.hold); }, 60));
  EXPECT_EQ(StopTavro(run), 0);
  // Tried on every pass while the disk was full, and said once.
  std::vector<std::string> lines = ActivityLines(run);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), strFailed), 1);
  Census census = TakeCensus(set, {dirs.in1, dirs.in2, dirs.hold, dirs.out});
  EXPECT_EQ(census.copies, (std::map<uint32_t, int>{{0, 1}, {1, 1}}));
  EXPECT_EQ(Describe(census.broken), "none");
  EXPECT_EQ(CountNamed(dirs.hold, ".tavro-copy."), 0);
}
