// Copy into a directory and delete: what the mover relies on to never lose mail.
#include "platform/dos.h"
#include "platform/dos/inuse.h"
#include "platform/dos/internal.h"
#include "tests/platform_dos/support.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives each test a fresh inbound directory holding one bundle and an empty holding directory
// beside it. DosCopy takes the target as a directory, so the copy is expected there under the
// source's own base name.
class DosCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir((dir_ / "in").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir_ / "hold").c_str(), 0755));
    WriteFile(source_, "bundle content");
  }
  // The target directory holds exactly these names: no temporary file is left.
  void ExpectHold(const std::vector<std::string>& names) { EXPECT_EQ(names, List(dir_ / "hold")); }

  // Declared first because the initialisers of source_ and hold_ use it, and members are
  // initialised in order of declaration.
  TempDir dir_;
  std::string source_ = dir_ / "in/0000FFFF.MO0";
  std::string hold_ = dir_ / "hold";
};

TEST_F(DosCopyTest, KeepsContentModeAndTime) {
  // The size, 3145745 bytes, is 17 past a whole 3 MiB, so a copy that drops a short last block
  // would show.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // 251 is prime, so the pattern (0, 131, 11, ...) repeats only every 251 bytes. Blocks of a
  // power-of-two size therefore start at different points in it, and a swapped or repeated block
  // would not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  WriteFile(source_, big);
  chmod(source_.c_str(), 0640);
  // The access time comes first, the modification time second. The odd nanoseconds catch a copy
  // that keeps whole seconds only. The times are set after the content is written, since writing
  // would move the modification time on.
  timespec times[2] = {{1500000000, 0}, {1600000000, 123456789}};
  utimensat(AT_FDCWD, source_.c_str(), times, 0);
  ASSERT_EQ(NO_ERROR, DosCopy(source_.c_str(), hold_.c_str(), DCPY_EXISTING));
  std::string copy = hold_ + "/0000FFFF.MO0";
  EXPECT_EQ(big, ReadFile(copy));
  struct stat st;
  ASSERT_EQ(0, stat(copy.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ(1600000000, st.st_mtim.tv_sec);
  EXPECT_EQ(123456789, st.st_mtim.tv_nsec);
  EXPECT_EQ(big, ReadFile(source_));  // the source is left as it was
  ExpectHold({"0000FFFF.MO0"});
}

// Without DCPY_EXISTING a target in the way is refused. With it alone the target is replaced; with
// DCPY_KEEPDIFFERENT added, equal bytes count as success and different bytes are kept and reported
// as ERROR_FILE_EXISTS.
TEST_F(DosCopyTest, ExistingTargets) {
  const std::string target = hold_ + "/0000FFFF.MO0";
  struct Case {
    const char* name;
    std::string before;
    ULONG option;
    APIRET expected;
    std::string after;
  } cases[] = {
      {"replaced", "older", DCPY_EXISTING, NO_ERROR, "bundle content"},
      {"kept without DCPY_EXISTING", "older", 0, ERROR_FILE_EXISTS, "older"},
      {"identical, kept different", "bundle content", DCPY_EXISTING | DCPY_KEEPDIFFERENT, NO_ERROR,
       "bundle content"},
      {"different, kept different", "other mail", DCPY_EXISTING | DCPY_KEEPDIFFERENT,
       ERROR_FILE_EXISTS, "other mail"},
      {"absent, kept different", "", DCPY_EXISTING | DCPY_KEEPDIFFERENT, NO_ERROR,
       "bundle content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the previous one's target. The result is ignored because the first
    // pass has nothing to remove.
    unlink(target.c_str());
    // An empty "before" stands for no target at all, not for a target of zero length.
    if (!c.before.empty()) WriteFile(target, c.before);
    EXPECT_EQ(c.expected, DosCopy(source_.c_str(), hold_.c_str(), c.option));
    EXPECT_EQ(c.after, ReadFile(target));
    ExpectHold({"0000FFFF.MO0"});
  }
}

// Every case passes DCPY_EXISTING, so no refusal here can come from a target name already taken.
// The closing checks cover all cases at once: source intact, inbound unchanged, hold empty.
TEST_F(DosCopyTest, Refusals) {
  const std::string aFile = dir_ / "a-file";
  WriteFile(aFile, "x");
  mkdir((dir_ / "in/sub.MO1").c_str(), 0755);
  struct Case {
    const char* name;
    std::string source;
    const char* target;
    APIRET expected;
  } cases[] = {
      {"source gone", dir_ / "in/gone.MO0", hold_.c_str(), ERROR_FILE_NOT_FOUND},
      {"target directory missing", source_, "/nonexistent/hold", ERROR_PATH_NOT_FOUND},
      {"target is a file", source_, aFile.c_str(), ERROR_PATH_NOT_FOUND},
      {"no target", source_, nullptr, ERROR_INVALID_PARAMETER},
      {"empty target", source_, "", ERROR_INVALID_PARAMETER},
      {"source is a directory", dir_ / "in/sub.MO1", hold_.c_str(), ERROR_ACCESS_DENIED},
  };
  // The second spelling names the same directory by a detour through hold, so comparing path
  // strings would not notice that the file would be copied onto itself.
  std::string in = dir_ / "in", inOtherSpelling = dir_ / "hold/../in/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, DosCopy(c.source.c_str(), c.target, DCPY_EXISTING));
  }
  for (const std::string& self : {in, inOtherSpelling}) {
    SCOPED_TRACE("onto itself through " + self);
    EXPECT_EQ(ERROR_CANNOT_COPY, DosCopy(source_.c_str(), self.c_str(), DCPY_EXISTING));
  }
  EXPECT_EQ("bundle content", ReadFile(source_));
  EXPECT_EQ((std::vector<std::string>{"0000FFFF.MO0", "sub.MO1"}), List(dir_ / "in"));
  ExpectHold({});
}

// Runs the same test with the parameter false, leaving the /proc scan unforced, and true, forcing
// it.
class DosCopyShare : public DosCopyTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DosCopyTest::SetUp();
    dos::ForceProcScan(GetParam());
  }
  // The forced scan outlives the fixture object, so it is switched off again for the tests that
  // follow.
  void TearDown() override { dos::ForceProcScan(false); }
};

// The source is opened denying writers: a writer, here or in another process, makes
// the copy fail; a reader does not. On the lease test and on the /proc scan.
TEST_P(DosCopyShare, WritersOfTheSourceAreRefusedReadersNot) {
  if (GetParam()) {
    RUN_WHERE_PROC_SEES_ALL();
  }
  // The first writer is this very process. Its handle denies nothing to others
  // (OPEN_SHARE_DENYNONE), so the refusal comes from the copy's own demand that nobody writes. It
  // is closed before the next step, which needs the child as the only writer.
  HFILE hf;
  ULONG action;
  ASSERT_EQ(NO_ERROR,
            DosOpen(source_.c_str(), &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, nullptr));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, DosCopy(source_.c_str(), hold_.c_str(), DCPY_EXISTING));
  EXPECT_EQ(NO_ERROR, DosClose(hf));
  {
    // Opened for appending, so the bundle's bytes stay as they are. The wait for "ready" makes
    // sure the file is open before the copy tries, and the block ends this writer before the
    // reader's turn.
    Child writer(HoldOpen(source_, ">>"));
    ASSERT_EQ("ready", writer.ReadLine());
    EXPECT_EQ(ERROR_SHARING_VIOLATION, DosCopy(source_.c_str(), hold_.c_str(), DCPY_EXISTING));
    ExpectHold({});
  }
  Child reader(HoldOpen(source_, "<"));
  ASSERT_EQ("ready", reader.ReadLine());
  EXPECT_EQ(NO_ERROR, DosCopy(source_.c_str(), hold_.c_str(), DCPY_EXISTING));
  ExpectHold({"0000FFFF.MO0"});
}

INSTANTIATE_TEST_SUITE_P(LeaseAndProcScan, DosCopyShare, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ProcScan" : "Lease"; });

TEST_F(DosCopyTest, TargetDirectoryNotWritable) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  // Mode 0555 still lets the directory be found and listed; only creating a file in it fails,
  // hence access denied and not path not found.
  chmod(hold_.c_str(), 0555);
  EXPECT_EQ(ERROR_ACCESS_DENIED, DosCopy(source_.c_str(), hold_.c_str(), DCPY_EXISTING));
  chmod(hold_.c_str(), 0755);
  ExpectHold({});
}

// ENOENT alone becomes ERROR_FILE_NOT_FOUND, yet copying into or deleting from a missing directory
// must report ERROR_PATH_NOT_FOUND. That distinction cannot come from this table by itself.
TEST(DosErrors, ErrnoBecomesTheOldCodes) {
  struct Case {
    int err;
    APIRET expected;
  } cases[] = {{ENOENT, ERROR_FILE_NOT_FOUND},    {ENOTDIR, ERROR_PATH_NOT_FOUND},
               {EACCES, ERROR_ACCESS_DENIED},     {EROFS, ERROR_WRITE_PROTECT},
               {EAGAIN, ERROR_SHARING_VIOLATION}, {ENOSPC, ERROR_DISK_FULL},
               {EDQUOT, ERROR_DISK_FULL},         {EIO, ERROR_GEN_FAILURE}};
  for (const Case& c : cases) EXPECT_EQ(c.expected, dos::ApiretFromErrno(c.err)) << c.err;
}

TEST(DosDelete, FilesOnly) {
  TempDir dir;
  WriteFile(dir / "mail.PKT", "x");
  mkdir((dir / "sub").c_str(), 0755);
  EXPECT_EQ(ERROR_ACCESS_DENIED, DosDelete((dir / "sub").c_str()));
  EXPECT_TRUE(Exists(dir / "sub"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, DosDelete((dir / "gone.PKT").c_str()));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, DosDelete((dir / "gone/mail.PKT").c_str()));
  // POSIX would unlink an open file without complaint, so the sharing violation is the layer's own
  // rule. It holds even for a read handle that denies nothing, and ends with DosClose.
  HFILE hf;
  ULONG action;
  ASSERT_EQ(NO_ERROR, DosOpen((dir / "mail.PKT").c_str(), &hf, &action, 0, FILE_NORMAL,
                              OPEN_ACTION_OPEN_IF_EXISTS,
                              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, DosDelete((dir / "mail.PKT").c_str()));
  DosClose(hf);
  EXPECT_EQ(NO_ERROR, DosDelete((dir / "mail.PKT").c_str()));
  EXPECT_FALSE(Exists(dir / "mail.PKT"));
}

// A kill during a copy leaves the hidden temporary; the next start removes it, and
// nothing else.
TEST(DosRemoveStaleCopies, RemovesOnlyItsOwnRegularTemporariesThatNobodyHoldsOpen) {
  // Just one entry, Stale1, meets every condition. The others each miss one: held open by another
  // process, a prefix without its final dot, an ordinary name, a symbolic link, a directory.
  TempDir dir;
  WriteFile(dir / ".tavro-copy.Stale1", "half a bundle");
  WriteFile(dir / ".tavro-copy.Held01", "a copy in progress elsewhere");
  WriteFile(dir / ".tavro-copyless", "not one of ours");
  WriteFile(dir / "BUNDLE.MO0", "mail");
  WriteFile(dir / "victim", "outside");
  ASSERT_EQ(0, symlink("victim", (dir / ".tavro-copy.Link01").c_str()));
  ASSERT_EQ(0, mkdir((dir / ".tavro-copy.Dir001").c_str(), 0755));
  Child holder(HoldOpen(dir / ".tavro-copy.Held01", ">>"));
  ASSERT_EQ("ready", holder.ReadLine());

  // Starts at a value the sweep cannot produce here, so the check for 1 also proves that the count
  // was written.
  ULONG cRemoved = 99;
  ASSERT_EQ(NO_ERROR, DosRemoveStaleCopies(dir.path().c_str(), 0, nullptr, nullptr, &cRemoved));
  EXPECT_EQ(1u, cRemoved);
  EXPECT_EQ(
      (std::vector<std::string>{".tavro-copy.Dir001", ".tavro-copy.Held01", ".tavro-copy.Link01",
                                ".tavro-copyless", "BUNDLE.MO0", "victim"}),
      List(dir.path()));
  // The link's target must survive too, which shows that the sweep did not act through the link.
  EXPECT_EQ("outside", ReadFile(dir / "victim"));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND,
            DosRemoveStaleCopies((dir / "gone").c_str(), 0, nullptr, nullptr, &cRemoved));
}

}  // namespace
