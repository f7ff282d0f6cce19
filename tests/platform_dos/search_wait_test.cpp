// A poller's wait between its passes (DosWaitSearchChange): it ends as soon as a
// directory of the last pass changes, also for a change made during that pass, and
// lasts at most a second where the layer cannot see the directory's changes. And the
// mover's question whether a directory shows a hidden file of the layer's.
#include "platform/dos.h"
#include "platform/dos/internal.h"
#include "tests/platform_dos/support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bounds a wait that should end at once: only a fault makes it last.
constexpr ULONG kHangMs = 60000;

// A search of every name in dir; the layer takes the directory into the pass.
void SearchAll(const std::string& dir) {
  FILEFINDBUF3 buf;
  ULONG count = 1;
  HDIR hdir = HDIR_CREATE;
  std::string pattern = dir + "/*";
  if (DosFindFirst(pattern.c_str(), &hdir, FILE_NORMAL, &buf, sizeof buf, &count, FIL_NAMEONLY) ==
      NO_ERROR) {
    while (DosFindNext(hdir, &buf, sizeof buf, &count) == NO_ERROR) {
    }
    DosFindClose(hdir);
  }
}

void Pass(const std::string& dir) {
  ASSERT_EQ(NO_ERROR, DosBeginSearchPass());
  SearchAll(dir);
  ASSERT_EQ(NO_ERROR, DosEndSearchPass());
}

// Passes until one is followed by a quiet moment: what the test did before is taken in.
void PassUntilQuiet(const std::string& dir) {
  for (int i = 0; i < 100; i++) {
    Pass(dir);
    if (DosWaitSearchChange(200) == ERROR_TIMEOUT) return;
  }
  FAIL() << dir << " never came to rest";
}

int g_fdWriter = -1;  // a writer's file, open through the pass

struct ChangeCase {
  const char* pszName;
  void (*pfnBefore)(const TempDir& dir, const TempDir& elsewhere);
  void (*pfnChange)(const TempDir& dir, const TempDir& elsewhere);
};

const ChangeCase kChanges[] = {
    {"ANameArrives", [](const TempDir&, const TempDir&) {},
     [](const TempDir& dir, const TempDir&) { WriteFile(dir / "0000ABCD.MO0", "bundle"); }},
    {"ABundleIsRenamedIn",
     [](const TempDir&, const TempDir& elsewhere) {
       WriteFile(elsewhere / "0000ABCD.MO0", "bundle");
     },
     [](const TempDir& dir, const TempDir& elsewhere) {
       ASSERT_EQ(0, rename((elsewhere / "0000ABCD.MO0").c_str(), (dir / "0000ABCD.MO0").c_str()));
     }},
    {"AFileHeldOpenIsClosedAfterWriting",
     [](const TempDir& dir, const TempDir&) {
       g_fdWriter = open((dir / "0000ABCD.MO0").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
       ASSERT_GE(g_fdWriter, 0);
     },
     [](const TempDir&, const TempDir&) {
       ASSERT_EQ(6, write(g_fdWriter, "bundle", 6));
       close(g_fdWriter);
     }},
    {"ANameLeaves", [](const TempDir& dir, const TempDir&) { WriteFile(dir / "old.PKT", "x"); },
     [](const TempDir& dir, const TempDir&) { unlink((dir / "old.PKT").c_str()); }},
};

class SearchChange : public ::testing::TestWithParam<ChangeCase> {};

}  // namespace

TEST_P(SearchChange, EndsTheWaitAfterAPass) {
  TempDir dir, elsewhere;
  GetParam().pfnBefore(dir, elsewhere);
  PassUntilQuiet(dir.path());
  Pass(dir.path());
  GetParam().pfnChange(dir, elsewhere);
  EXPECT_EQ(NO_ERROR, DosWaitSearchChange(kHangMs));
}

INSTANTIATE_TEST_SUITE_P(Changes, SearchChange, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A change made during the pass, taken in before the wait begins (another thread's
// search takes it in at once), still ends the wait: no wake-up is lost between a pass
// and the wait after it.
TEST(SearchWait, AChangeDuringThePassEndsTheNextWaitAtOnce) {
  TempDir dir;
  PassUntilQuiet(dir.path());
  ASSERT_EQ(NO_ERROR, DosBeginSearchPass());
  SearchAll(dir.path());
  WriteFile(dir / "0000ABCD.MO0", "bundle");
  std::thread([&] { SearchAll(dir.path()); }).join();
  ASSERT_EQ(NO_ERROR, DosEndSearchPass());
  EXPECT_EQ(NO_ERROR, DosWaitSearchChange(kHangMs));
}

// Only the directories of the pass count.
TEST(SearchWait, AChangeElsewhereDoesNotEndIt) {
  TempDir dir, elsewhere;
  PassUntilQuiet(elsewhere.path());
  PassUntilQuiet(dir.path());
  WriteFile(elsewhere / "0000ABCD.MO0", "bundle");
  EXPECT_EQ(ERROR_TIMEOUT, DosWaitSearchChange(500));
}

namespace {

int StatfsAsNfs(int fd, struct statfs* fs) {
  int rc = fstatfs(fd, fs);
  fs->f_type = NFS_SUPER_MAGIC;
  return rc;
}

// Waits without a time limit on a thread of its own; the result, or -1 when the wait
// did not end within the bound.
long WaitWithoutLimitAfterPass(const std::string& dir) {
  auto result = std::make_shared<std::promise<APIRET>>();
  std::future<APIRET> done = result->get_future();
  std::thread([dir, result] {
    Pass(dir);
    result->set_value(DosWaitSearchChange(SEM_INDEFINITE_WAIT));
  }).detach();  // a wait that never ends must not hold the test
  if (done.wait_for(std::chrono::milliseconds(kHangMs)) != std::future_status::ready) return -1;
  return static_cast<long>(done.get());
}

class UnseenFileSystem : public ::testing::Test {
 protected:
  void TearDown() override { dos::SetFileSystemStatForTest(nullptr); }
};

}  // namespace

// A file server's directory (NFS here, as statfs reports it) is changed by others
// unseen: the wait ends by itself, as the one-second pass did, however long it was
// asked to be.
TEST_F(UnseenFileSystem, AFileServersDirectoryKeepsTheOneSecondPass) {
  TempDir dir;
  dos::SetFileSystemStatForTest(StatfsAsNfs);
  EXPECT_EQ(static_cast<long>(ERROR_TIMEOUT), WaitWithoutLimitAfterPass(dir.path()));
}

// So does a directory that is not there yet: nothing tells when it comes.
TEST_F(UnseenFileSystem, AMissingDirectoryKeepsTheOneSecondPass) {
  TempDir parent;
  EXPECT_EQ(static_cast<long>(ERROR_TIMEOUT), WaitWithoutLimitAfterPass(parent / "inbound"));
}

namespace {

struct FileSystemCase {
  const char* pszName;
  unsigned long ulType;
  bool fSeen;
};

const FileSystemCase kFileSystems[] = {
    {"Ext4", EXT4_SUPER_MAGIC, true},   {"Xfs", XFS_SUPER_MAGIC, true},
    {"Btrfs", BTRFS_SUPER_MAGIC, true}, {"Tmpfs", TMPFS_MAGIC, true},
    {"F2fs", F2FS_SUPER_MAGIC, true},   {"Nfs", NFS_SUPER_MAGIC, false},
    {"Smb", SMB_SUPER_MAGIC, false},    {"Cifs", CIFS_SUPER_MAGIC, false},
    {"Smb2", SMB2_SUPER_MAGIC, false},  {"Fuse", FUSE_SUPER_MAGIC, false},
    {"NineP", V9FS_MAGIC, false},       {"Ceph", CEPH_SUPER_MAGIC, false},
};

class FileSystemTypes : public ::testing::TestWithParam<FileSystemCase> {};

}  // namespace

TEST_P(FileSystemTypes, InotifySeesEveryChangeOnlyOnALocalOne) {
  EXPECT_EQ(GetParam().fSeen, dos::ChangesSeenByInotify(GetParam().ulType));
}

INSTANTIATE_TEST_SUITE_P(Types, FileSystemTypes, ::testing::ValuesIn(kFileSystems),
                         [](const auto& info) { return std::string(info.param.pszName); });

namespace {

class LeftoversShown : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NO_ERROR, DosCreateEventSem(nullptr, &hev, 0, FALSE)); }
  void TearDown() override {
    DosCloseEventSem(hev);
    dos::SetFileSystemStatForTest(nullptr);
  }
  BOOL32 Shown(const std::string& dir) {
    BOOL32 fShown = 2;
    EXPECT_EQ(NO_ERROR, DosQueryLeftoversShown(dir.c_str(), hev, &fShown));
    return fShown;
  }
  HEV hev = 0;
};

}  // namespace

// Mail and other names are no leftovers; a claim renamed in (another TAVRO's move)
// posts the semaphore and is shown until it goes.
TEST_F(LeftoversShown, AClaimArrivingPostsTheSemaphoreAndIsShownUntilItGoes) {
  TempDir dir;
  WriteFile(dir / "0000ABCD.MO0", "bundle");
  WriteFile(dir / ".hidden", "x");
  EXPECT_FALSE(Shown(dir.path()));
  WriteFile(dir / "0000BEEF.PKT", "packet");
  EXPECT_EQ(ERROR_TIMEOUT, DosWaitEventSem(hev, 300)) << "posted for a name that is no claim";
  const std::string claim = dir / ".tavro-claim.0000000a.0000ABCD.MO0";
  ASSERT_EQ(0, rename((dir / "0000ABCD.MO0").c_str(), claim.c_str()));
  EXPECT_EQ(NO_ERROR, DosWaitEventSem(hev, kHangMs));
  EXPECT_TRUE(Shown(dir.path()));
  unlink(claim.c_str());
  EXPECT_FALSE(Shown(dir.path()));
}

// A file server's directory cannot tell: the mover keeps looking.
TEST_F(LeftoversShown, AFileServersDirectoryIsAlwaysShown) {
  TempDir dir;
  dos::SetFileSystemStatForTest(StatfsAsNfs);
  EXPECT_TRUE(Shown(dir.path()));
}
