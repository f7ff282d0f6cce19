// Opens: the exclusive test against real second processes, the share rules inside
// the process, and the open actions.
#include "platform/dos.h"
#include "platform/dos/inuse.h"
#include "tests/platform_dos/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const ULONG kExisting = OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
const ULONG kExclusive = OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_FAIL_ON_ERROR;

APIRET Open(const std::string& path, ULONG mode, HFILE* hf, ULONG flags = kExisting,
            ULONG* action = nullptr) {
  ULONG ignored;
  return DosOpen(path.c_str(), hf, action ? action : &ignored, 0, FILE_NORMAL, flags, mode,
                 nullptr);
}

// The scanner's test: open exclusively, close at once.
APIRET ExclusiveTest(const std::string& path) {
  HFILE hf;
  APIRET rc = Open(path, kExclusive, &hf);
  if (rc == NO_ERROR) {
    EXPECT_EQ(NO_ERROR, DosClose(hf));
  }
  return rc;
}

class DosOpenTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { dos::ForceProcScan(GetParam()); }
  void TearDown() override { dos::ForceProcScan(false); }
  TempDir dir_;
};

// A file that another process holds open, in any way, is not free; once that
// process has let go, it is. Both on the kernel's lease test and on the /proc scan.
TEST_P(DosOpenTest, OtherProcessHoldingTheFile) {
  if (GetParam()) {
    RUN_WHERE_PROC_SEES_ALL();
  }
  const std::string file = dir_ / "0000FFFF.MO0";
  WriteFile(file, "bundle");
  struct Holder {
    const char* how;
    std::vector<std::string> argv;
  } holders[] = {
      {"reading", HoldOpen(file, "<")},
      {"writing", HoldOpen(file, ">>")},
      {"mapping only", Helper({"mmap", file})},
  };
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.how);
    EXPECT_EQ(NO_ERROR, ExclusiveTest(file));
    Child holder(h.argv);
    ASSERT_EQ("ready", holder.ReadLine());
    EXPECT_EQ(ERROR_SHARING_VIOLATION, ExclusiveTest(file));
    holder.Wait(SIGKILL);
    EXPECT_EQ(NO_ERROR, ExclusiveTest(file));
  }
}

INSTANTIATE_TEST_SUITE_P(LeaseAndProcScan, DosOpenTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ProcScan" : "Lease"; });

TEST(DosOpen, ShareRulesInsideTheProcess) {
  TempDir dir;
  const std::string file = dir / "f";
  WriteFile(file, "data");
  const ULONG RO = OPEN_ACCESS_READONLY, RW = OPEN_ACCESS_READWRITE;
  struct Case {
    ULONG first, second;
    APIRET expected;
  } cases[] = {
      {RO | OPEN_SHARE_DENYNONE, RO | OPEN_SHARE_DENYREADWRITE, ERROR_SHARING_VIOLATION},
      {RO | OPEN_SHARE_DENYREADWRITE, RO | OPEN_SHARE_DENYNONE, ERROR_SHARING_VIOLATION},
      {RW | OPEN_SHARE_DENYNONE, RO | OPEN_SHARE_DENYWRITE, ERROR_SHARING_VIOLATION},
      {RO | OPEN_SHARE_DENYWRITE, RW | OPEN_SHARE_DENYNONE, ERROR_SHARING_VIOLATION},
      {RO | OPEN_SHARE_DENYREAD, RO | OPEN_SHARE_DENYNONE, ERROR_SHARING_VIOLATION},
      {RO | OPEN_SHARE_DENYWRITE, RO | OPEN_SHARE_DENYWRITE, NO_ERROR},
      {RO | OPEN_SHARE_DENYNONE, RW | OPEN_SHARE_DENYNONE, NO_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    HFILE a, b;
    ASSERT_EQ(NO_ERROR, Open(file, c.first, &a));
    EXPECT_EQ(c.expected, Open(file, c.second, &b));
    if (c.expected == NO_ERROR) {
      EXPECT_EQ(NO_ERROR, DosClose(b));
    }
    EXPECT_EQ(NO_ERROR, DosClose(a));
    EXPECT_EQ(NO_ERROR, ExclusiveTest(file));  // closed means gone from the table
  }
}

TEST(DosOpen, ActionsNeverCreateUnasked) {
  TempDir dir;
  const std::string file = dir / "new.PKT";
  HFILE hf;
  ULONG action = 0;
  EXPECT_EQ(ERROR_OPEN_FAILED, Open(file, kExclusive, &hf));
  EXPECT_FALSE(Exists(file));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, Open(dir / "missing/new.PKT", kExclusive, &hf));

  const ULONG rw = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYWRITE;
  ASSERT_EQ(NO_ERROR,
            Open(file, rw, &hf, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS, &action));
  EXPECT_EQ(ULONG(FILE_CREATED), action);
  ULONG written, read;
  EXPECT_EQ(NO_ERROR, DosWrite(hf, "hello", 5, &written));
  EXPECT_EQ(5u, written);
  EXPECT_EQ(NO_ERROR, DosClose(hf));
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosClose(hf));

  EXPECT_EQ(ERROR_OPEN_FAILED,
            Open(file, rw, &hf, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS));
  ASSERT_EQ(NO_ERROR, Open(file, kExclusive, &hf, kExisting, &action));
  EXPECT_EQ(ULONG(FILE_EXISTED), action);
  char buf[16] = {};
  EXPECT_EQ(NO_ERROR, DosRead(hf, buf, sizeof buf, &read));
  EXPECT_EQ("hello", std::string(buf, read));
  EXPECT_EQ(NO_ERROR, DosClose(hf));

  ASSERT_EQ(NO_ERROR, Open(file, rw, &hf, OPEN_ACTION_REPLACE_IF_EXISTS, &action));
  EXPECT_EQ(ULONG(FILE_TRUNCATED), action);
  EXPECT_EQ(NO_ERROR, DosClose(hf));
  EXPECT_EQ("", ReadFile(file));
}

TEST(DosOpen, OnlyRegularFilesAndNeverThroughALink) {
  TempDir dir;
  WriteFile(dir / "target", "x");
  mkfifo((dir / "fifo").c_str(), 0644);  // an open that waited for a writer would hang here
  ASSERT_EQ(0, symlink("target", (dir / "link").c_str()));
  const std::pair<const char*, APIRET> aCases[] = {
      {"fifo", ERROR_ACCESS_DENIED}, {"link", ERROR_IS_SYMBOLIC_LINK}, {".", ERROR_ACCESS_DENIED}};
  for (const auto& [name, rc] : aCases) {
    SCOPED_TRACE(name);
    HFILE hf;
    EXPECT_EQ(rc, Open(dir / name, kExclusive, &hf));
  }
}

// Where the layer cannot see every process that might hold the file, the file is
// never called free, and the answer says it cannot tell rather than "in use": an
// unprivileged user cannot look into root's processes.
TEST(DosOpen, BlindProcScanNeverCallsAFileFreeAndSaysItCannotTell) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become an unprivileged user";
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  WriteFile(dir / "free.PKT", "x");
  chmod((dir / "free.PKT").c_str(), 0644);
  for (const char* pszMode : {"blind-open", "foreign-open"}) {
    SCOPED_TRACE(pszMode);
    Child child(Helper({pszMode, dir / "free.PKT"}));
    EXPECT_EQ(std::to_string(ERROR_ACCESS_DENIED), child.ReadLine());
  }
}

}  // namespace
