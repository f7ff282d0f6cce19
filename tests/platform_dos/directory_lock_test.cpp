// The lock of a directory, held by real second processes.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "tests/platform_dos/support.h"

// While another process holds it, a request at once is refused and a waiting one is
// granted only after that process let go.
TEST(DosDirectoryLock, HeldByAnotherProcessMakesTheRequestWaitUntilItIsReleased) {
  TempDir dir;
  Child holder(Helper({"dir-lock", dir.path()}));
  ASSERT_EQ("0", holder.ReadLine());
  HDIRLOCK hdl = 0;
  EXPECT_EQ(ERROR_TIMEOUT, DosRequestDirectoryLock(dir.path().c_str(), SEM_IMMEDIATE_RETURN, &hdl));

  std::atomic<bool> fReleased{false};
  std::atomic<bool> fGrantedBeforeRelease{false};
  std::thread waiter([&] {
    HDIRLOCK hdlWaiter = 0;
    ASSERT_EQ(NO_ERROR,
              DosRequestDirectoryLock(dir.path().c_str(), SEM_INDEFINITE_WAIT, &hdlWaiter));
    fGrantedBeforeRelease = !fReleased;
    EXPECT_EQ(NO_ERROR, DosReleaseDirectoryLock(hdlWaiter));
  });
  fReleased = true;
  holder.WriteLine("release");
  holder.Wait();
  waiter.join();
  EXPECT_FALSE(fGrantedBeforeRelease);
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosReleaseDirectoryLock(hdl));
}

// What is locked is the directory, not the words that name it.
struct Spelling {
  const char* pszName;
  std::string (*pfnSpell)(const TempDir& dir);  // the other spelling of dir/hold
};

class DosDirectoryLockSpelling : public ::testing::TestWithParam<Spelling> {};

TEST_P(DosDirectoryLockSpelling, SharesTheLockOfTheDirectory) {
  TempDir dir;
  ASSERT_EQ(0, mkdir((dir / "hold").c_str(), 0700));
  ASSERT_EQ(0, mkdir((dir / "other").c_str(), 0700));
  ASSERT_EQ(0, symlink((dir / "hold").c_str(), (dir / "link").c_str()));
  Child holder(Helper({"dir-lock", dir / "hold"}));
  ASSERT_EQ("0", holder.ReadLine());

  HDIRLOCK hdl = 0;
  EXPECT_EQ(ERROR_TIMEOUT,
            DosRequestDirectoryLock(GetParam().pfnSpell(dir).c_str(), SEM_IMMEDIATE_RETURN, &hdl));
  // Another directory beside it is free.
  ASSERT_EQ(NO_ERROR, DosRequestDirectoryLock((dir / "other").c_str(), SEM_IMMEDIATE_RETURN, &hdl));
  EXPECT_EQ(NO_ERROR, DosReleaseDirectoryLock(hdl));
  holder.WriteLine("release");
}

INSTANTIATE_TEST_SUITE_P(
    , DosDirectoryLockSpelling,
    ::testing::Values(Spelling{"SamePath", [](const TempDir& d) { return d / "hold"; }},
                      Spelling{"ThroughASymbolicLink", [](const TempDir& d) { return d / "link"; }},
                      Spelling{"WithDotAndDotDot",
                               [](const TempDir& d) { return d / "other/../hold/."; }}),
    [](const ::testing::TestParamInfo<Spelling>& info) { return std::string(info.param.pszName); });

// A processor that outlives its run (a tosser that forks into the background) must
// not keep the next run waiting: the lock stays with this process.
TEST(DosDirectoryLock, IsNotInheritedByAProgramStartedMeanwhile) {
  TempDir dir;
  HDIRLOCK hdl = 0;
  ASSERT_EQ(NO_ERROR, DosRequestDirectoryLock(dir.path().c_str(), SEM_IMMEDIATE_RETURN, &hdl));
  Child sleeper({"/bin/sh", "-c", "echo ready; exec sleep 60"});
  ASSERT_EQ("ready", sleeper.ReadLine());
  ASSERT_EQ(NO_ERROR, DosReleaseDirectoryLock(hdl));
  Child holder(Helper({"dir-lock", dir.path()}));
  EXPECT_EQ("0", holder.ReadLine());
  holder.WriteLine("release");
}

TEST(DosDirectoryLock, OfAMissingDirectoryIsRefused) {
  TempDir dir;
  HDIRLOCK hdl = 0;
  EXPECT_EQ(ERROR_PATH_NOT_FOUND,
            DosRequestDirectoryLock((dir / "gone").c_str(), SEM_IMMEDIATE_RETURN, &hdl));
}
