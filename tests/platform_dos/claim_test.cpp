// Claims: the move of a file out of its directory that no writer, newcomer or second
// mover can turn into lost or mixed mail.
#include "platform/dos.h"
#include "platform/dos/inuse.h"
#include "tests/platform_dos/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <future>
#include <thread>

namespace {

class ClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(in_.c_str(), 0755));
    ASSERT_EQ(0, mkdir(hold_.c_str(), 0755));
    WriteFile(file_, "first bundle");
  }
  void TearDown() override { dos::ForceProcScan(false); }
  // Claims the file, moves it into hold and ends the claim, each step succeeding.
  void MoveIntoHold() {
    HCLAIM hc;
    ASSERT_EQ(NO_ERROR, DosClaimFile(file_.c_str(), &hc));
    ASSERT_EQ(NO_ERROR, DosMoveClaimed(hc, hold_.c_str(), DCPY_EXISTING | DCPY_KEEPDIFFERENT));
    ASSERT_EQ(NO_ERROR, DosReleaseClaim(hc, CLAIM_REMOVE));
  }
  // The one hidden name in the inbound directory, or "".
  std::string Hidden() {
    std::string found;
    for (const std::string& name : List(in_))
      if (name[0] == '.') found = in_ + "/" + name;
    return found;
  }

  TempDir dir_;
  std::string in_ = dir_ / "in";
  std::string hold_ = dir_ / "hold";
  std::string file_ = dir_ / "in/00000001.MO0";
};

TEST_F(ClaimTest, OneClaimantWinsAndANewcomerUnderTheNameIsLeftAlone) {
  HCLAIM hc, hcSecond;
  ASSERT_EQ(NO_ERROR, DosClaimFile(file_.c_str(), &hc));
  EXPECT_FALSE(Exists(file_));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, DosClaimFile(file_.c_str(), &hcSecond));
  WriteFile(file_, "second bundle, same name");

  ASSERT_EQ(NO_ERROR, DosMoveClaimed(hc, hold_.c_str(), DCPY_EXISTING));
  ASSERT_EQ(NO_ERROR, DosReleaseClaim(hc, CLAIM_REMOVE));

  EXPECT_EQ("first bundle", ReadFile(hold_ + "/00000001.MO0"));
  EXPECT_EQ((std::vector<std::string>{"00000001.MO0"}), List(in_));
  EXPECT_EQ("second bundle, same name", ReadFile(file_));
  EXPECT_EQ((std::vector<std::string>{"00000001.MO0"}), List(hold_));
}

struct TestOpenCase {
  const char* pszName;
  bool fHolderRuns;  // the thread holding the test open runs on, or sleeps with it open
  APIRET rcClaim;
};

class ClaimBesideATestOpenTest : public ClaimTest,
                                 public ::testing::WithParamInterface<TestOpenCase> {};

// Another thread of the process holds the file open as the scanner's exclusivity test
// does. While it runs (an idle-time scanner kept waiting for a processor on a busy
// machine takes far longer than the grace) the claim waits it out; a thread asleep
// with the file open keeps the file, as a writer would.
TEST_P(ClaimBesideATestOpenTest, AHolderThatRunsIsWaitedOutOneAsleepKeepsTheFile) {
  std::atomic<bool> fOpened{false};
  std::promise<void> claimed;
  std::thread holder([&] {
    HFILE hf = 0;
    ULONG ulAction = 0;
    EXPECT_EQ(NO_ERROR,
              DosOpen(file_.c_str(), &hf, &ulAction, 0, FILE_NORMAL,
                      OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_FAIL_ON_ERROR,
                      nullptr));
    fOpened = true;
    if (GetParam().fHolderRuns) {
      // Busy well past the grace, never asleep.
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (std::chrono::steady_clock::now() < end) {
      }
    } else {
      claimed.get_future().wait();
    }
    DosClose(hf);
  });
  while (!fOpened) std::this_thread::yield();
  HCLAIM hc = 0;
  APIRET rc = DosClaimFile(file_.c_str(), &hc);
  claimed.set_value();
  holder.join();
  EXPECT_EQ(GetParam().rcClaim, rc);
  if (rc == NO_ERROR) {
    EXPECT_EQ(NO_ERROR, DosReleaseClaim(hc, CLAIM_RESTORE));
  }
  EXPECT_EQ((std::vector<std::string>{"00000001.MO0"}), List(in_));
}

INSTANTIATE_TEST_SUITE_P(Holders, ClaimBesideATestOpenTest,
                         ::testing::Values(TestOpenCase{"Runs", true, NO_ERROR},
                                           TestOpenCase{"Sleeps", false, ERROR_SHARING_VIOLATION}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A failed copy puts the file back; where a newcomer has taken its name meanwhile it
// waits, hidden, until the name is free, and is never lost.
TEST_F(ClaimTest, PutBackUnderItsNameAsSoonAsTheNameIsFree) {
  HCLAIM hc;
  ASSERT_EQ(NO_ERROR, DosClaimFile(file_.c_str(), &hc));
  WriteFile(file_, "newcomer");
  ASSERT_EQ(ERROR_PATH_NOT_FOUND, DosMoveClaimed(hc, (dir_ / "no-hold").c_str(), DCPY_EXISTING));
  EXPECT_EQ(ERROR_FILE_EXISTS, DosReleaseClaim(hc, CLAIM_RESTORE));
  EXPECT_EQ("first bundle", ReadFile(Hidden()));

  LEFTOVERS left;
  ASSERT_EQ(NO_ERROR, DosRecoverClaims(in_.c_str(), hold_.c_str(), 0, nullptr, nullptr, &left));
  EXPECT_EQ(0u, left.cPutBack);
  EXPECT_EQ(1u, left.cWaiting);
  unlink(file_.c_str());
  ASSERT_EQ(NO_ERROR, DosRecoverClaims(in_.c_str(), hold_.c_str(), 0, nullptr, nullptr, &left));
  EXPECT_EQ(1u, left.cPutBack);
  EXPECT_EQ(0u, left.cWaiting);
  EXPECT_EQ("first bundle", ReadFile(file_));
  EXPECT_EQ((std::vector<std::string>{"00000001.MO0"}), List(in_));
}

// Whether the kernel holds pid in an open that waits for a lease to be given up.
bool WaitsForLease(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    wchan >> where;
    if (where.find("break_lease") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct WriterCase {
  const char* pszName;
  bool fProcScan;  // where no lease can be had
};

class ClaimWriterTest : public ClaimTest, public ::testing::WithParamInterface<WriterCase> {};

// A writer that holds the file open when it is claimed keeps it under its name.
TEST_P(ClaimWriterTest, AWriterHoldingTheFileKeepsItUnderItsName) {
  dos::ForceProcScan(GetParam().fProcScan);
  if (GetParam().fProcScan) RUN_WHERE_PROC_SEES_ALL();
  Child writer(HoldOpen(file_, ">>"));
  ASSERT_EQ("ready", writer.ReadLine());
  HCLAIM hc;
  EXPECT_EQ(ERROR_SHARING_VIOLATION, DosClaimFile(file_.c_str(), &hc));
  EXPECT_EQ((std::vector<std::string>{"00000001.MO0"}), List(in_));
}

// A writer that opens the claimed file during the copy ends the copy: nothing in the
// holding directory, and the file with the writer's bytes back under its name.
TEST_P(ClaimWriterTest, AWriterDuringTheCopyGivesTheCopyUp) {
  dos::ForceProcScan(GetParam().fProcScan);
  if (GetParam().fProcScan) RUN_WHERE_PROC_SEES_ALL();
  HCLAIM hc;
  ASSERT_EQ(NO_ERROR, DosClaimFile(file_.c_str(), &hc));
  Child writer({"/bin/sh", "-c", "echo ' and its tail' >> \"$0\"; echo appended", Hidden()});
  if (GetParam().fProcScan) {
    ASSERT_EQ("appended", writer.ReadLine());
    Child holder(HoldOpen(Hidden(), ">>"));
    ASSERT_EQ("ready", holder.ReadLine());
    EXPECT_EQ(ERROR_SHARING_VIOLATION, DosMoveClaimed(hc, hold_.c_str(), DCPY_EXISTING));
  } else {
    ASSERT_TRUE(WaitsForLease(writer.pid()));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, DosMoveClaimed(hc, hold_.c_str(), DCPY_EXISTING));
  }
  EXPECT_EQ(NO_ERROR, DosReleaseClaim(hc, CLAIM_RESTORE));
  writer.Wait();
  EXPECT_EQ("first bundle and its tail\n", ReadFile(file_));
  EXPECT_EQ(std::vector<std::string>{}, List(hold_));
}

INSTANTIATE_TEST_SUITE_P(Guards, ClaimWriterTest,
                         ::testing::Values(WriterCase{"ReadLease", false},
                                           WriterCase{"ProcScan", true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Also for the longest name, which cannot stand whole in its hidden name.
TEST_F(ClaimTest, AClaimLeftByAnEndOrAKillIsPutBack) {
  const std::string longest = in_ + "/" + std::string(251, 'L') + ".PKT";
  WriteFile(longest, "longest");
  for (const std::string& file : {file_, longest}) {
    SCOPED_TRACE(file.size());
    std::string content = ReadFile(file);
    Child ended(Helper({"claim", file}));
    ASSERT_EQ("claimed", ended.ReadLine());
    EXPECT_FALSE(Exists(file));
    ended.WriteLine("end");
    ended.Wait();
    EXPECT_EQ(content, ReadFile(file));

    Child killed(Helper({"claim", file}));
    ASSERT_EQ("claimed", killed.ReadLine());
    killed.Wait(SIGKILL);
    EXPECT_FALSE(Exists(file));
    LEFTOVERS left;
    ASSERT_EQ(NO_ERROR, DosRecoverClaims(in_.c_str(), hold_.c_str(), 0, nullptr, nullptr, &left));
    EXPECT_EQ(1u, left.cPutBack);
    EXPECT_EQ(content, ReadFile(file));
  }
}

// Only the layer's own hidden names, only regular files, only claims whose mover is
// gone: a claim alive here or in another process is never taken from its mover.
TEST_F(ClaimTest, RecoveryTakesOnlyStaleClaimsOfItsOwn) {
  unlink(file_.c_str());
  WriteFile(in_ + "/.tavro-claim.0123abcd.A.PKT", "stale");
  WriteFile(in_ + "/.tavro-claim.nothex00.B.PKT", "not a claim");
  ASSERT_EQ(0, symlink("/etc/passwd", (in_ + "/.tavro-claim.00000001.C.PKT").c_str()));
  WriteFile(in_ + "/D.PKT", "claimed by another process");
  Child other(Helper({"claim", in_ + "/D.PKT"}));
  ASSERT_EQ("claimed", other.ReadLine());
  WriteFile(in_ + "/E.PKT", "claimed here");
  HCLAIM hc;
  ASSERT_EQ(NO_ERROR, DosClaimFile((in_ + "/E.PKT").c_str(), &hc));

  LEFTOVERS left;
  ASSERT_EQ(NO_ERROR, DosRecoverClaims(in_.c_str(), hold_.c_str(), 0, nullptr, nullptr, &left));
  EXPECT_EQ(1u, left.cPutBack);
  EXPECT_EQ("stale", ReadFile(in_ + "/A.PKT"));
  for (const char* name : {"B.PKT", "C.PKT", "D.PKT", "E.PKT"})
    EXPECT_FALSE(Exists(in_ + "/" + name)) << name;
  EXPECT_EQ(NO_ERROR, DosReleaseClaim(hc, CLAIM_RESTORE));
  EXPECT_EQ("claimed here", ReadFile(in_ + "/E.PKT"));
  other.WriteLine("end");
  other.Wait();
  EXPECT_EQ("claimed by another process", ReadFile(in_ + "/D.PKT"));
}

// Where the holding directory lies: on the inbound's file system, or on another one.
struct Placement {
  const char* pszName;
  bool fOtherFileSystem;
};

class ClaimMoveTest : public ClaimTest, public ::testing::WithParamInterface<Placement> {
 protected:
  void SetUp() override {
    ClaimTest::SetUp();
    if (!GetParam().fOtherFileSystem) return;
    struct stat here, there;
    if (stat(in_.c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 ||
        here.st_dev == there.st_dev)
      GTEST_SKIP() << "no second file system (/dev/shm) here";
    other_ = std::make_unique<TempDir>("/dev/shm");
    hold_ = other_->path();
  }
  // How many times the bundle stands in inbound and hold together, hidden or not.
  int Copies() {
    int c = 0;
    for (const std::string& dir : {in_, hold_})
      for (const std::string& name : List(dir)) c += ReadFile(dir + "/" + name) == "first bundle";
    return c;
  }
  std::unique_ptr<TempDir> other_;
};

// Within one file system the mailer's own file is renamed, bytes untouched; across
// two it is copied. Either way nothing is left behind in the inbound directory.
TEST_P(ClaimMoveTest, AMovedFileStandsInHoldOnlyWithItsBytes) {
  ASSERT_EQ(0, chmod(file_.c_str(), 0640));
  struct stat before, after;
  ASSERT_EQ(0, stat(file_.c_str(), &before));
  ASSERT_NO_FATAL_FAILURE(MoveIntoHold());
  EXPECT_EQ(std::vector<std::string>{}, List(in_));
  EXPECT_EQ((std::vector<std::string>{"00000001.MO0"}), List(hold_));
  ASSERT_EQ(0, stat((hold_ + "/00000001.MO0").c_str(), &after));
  EXPECT_EQ("first bundle", ReadFile(hold_ + "/00000001.MO0"));
  EXPECT_EQ(0640u, after.st_mode & 07777);
  EXPECT_EQ(!GetParam().fOtherFileSystem, after.st_ino == before.st_ino);
}

// A group of moves is made final in one call: each its own result, the moved ones
// final in hold, one never moved put back under its name.
TEST_P(ClaimMoveTest, AGroupReleasedTogetherEndsEachClaimAsAloneItWould) {
  const std::string other = in_ + "/00000002.PKT", kept = in_ + "/00000003.PKT";
  WriteFile(other, "second bundle");
  WriteFile(kept, "not moved");
  HCLAIM ahc[3];
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(NO_ERROR, DosClaimFile((i == 0 ? file_ : i == 1 ? other : kept).c_str(), &ahc[i]));
  for (int i = 0; i < 2; i++)
    ASSERT_EQ(NO_ERROR, DosMoveClaimed(ahc[i], hold_.c_str(), DCPY_EXISTING | DCPY_KEEPDIFFERENT));
  APIRET arc[3];
  EXPECT_EQ(NO_ERROR, DosReleaseClaims(2, ahc, CLAIM_REMOVE, arc));
  EXPECT_EQ(NO_ERROR, DosReleaseClaims(1, ahc + 2, CLAIM_RESTORE, arc + 2));
  EXPECT_EQ((std::vector<APIRET>{NO_ERROR, NO_ERROR, NO_ERROR}), std::vector<APIRET>(arc, arc + 3));
  EXPECT_EQ((std::vector<std::string>{"00000003.PKT"}), List(in_));
  EXPECT_EQ((std::vector<std::string>{"00000001.MO0", "00000002.PKT"}), List(hold_));
  EXPECT_EQ("second bundle", ReadFile(hold_ + "/00000002.PKT"));
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosReleaseClaim(ahc[0], CLAIM_REMOVE));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, DosReleaseClaims(1, nullptr, CLAIM_REMOVE, arc));
}

// A move whose file stands in hold is final whatever ends its process before the
// claim was released: an end finishes it, and after a kill recovery finds it
// finished (the same bytes in hold) instead of handing it on a second time.
TEST_P(ClaimMoveTest, AMoveCutShortAfterItsFileStoodInHoldIsFinishedNeverPutBack) {
  for (int sig : {0, SIGKILL}) {
    SCOPED_TRACE(sig);
    WriteFile(file_, "first bundle");
    Child mover(Helper({"claim", file_, hold_}));
    ASSERT_EQ("moved", mover.ReadLine());
    if (sig) {
      mover.Wait(sig);
    } else {
      mover.WriteLine("end");
      mover.Wait();
    }
    LEFTOVERS left;
    ASSERT_EQ(NO_ERROR, DosRecoverClaims(in_.c_str(), hold_.c_str(), 0, nullptr, nullptr, &left));
    EXPECT_EQ(0u, left.cPutBack);
    EXPECT_EQ(std::vector<std::string>{}, List(in_));
    EXPECT_EQ(1, Copies());
    unlink((hold_ + "/00000001.MO0").c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Holds, ClaimMoveTest,
                         ::testing::Values(Placement{"OneFileSystem", false},
                                           Placement{"TwoFileSystems", true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A file with a second link (from another directory) is copied into hold, never
// renamed: the other name keeps its own file, and hold gets a file of its own.
TEST_F(ClaimTest, ABundleWithASecondLinkIsCopiedAndTheOtherNameKeepsItsFile) {
  ASSERT_EQ(0, mkdir((dir_ / "elsewhere").c_str(), 0755));
  std::string other = dir_ / "elsewhere/link";
  ASSERT_EQ(0, link(file_.c_str(), other.c_str()));
  struct stat linked, held;
  ASSERT_EQ(0, stat(other.c_str(), &linked));
  ASSERT_NO_FATAL_FAILURE(MoveIntoHold());
  ASSERT_EQ(0, stat((hold_ + "/00000001.MO0").c_str(), &held));
  EXPECT_NE(linked.st_ino, held.st_ino);
  EXPECT_EQ(1u, held.st_nlink);
  EXPECT_EQ("first bundle", ReadFile(hold_ + "/00000001.MO0"));
  EXPECT_EQ("first bundle", ReadFile(other));
  ASSERT_EQ(0, stat(other.c_str(), &linked));
  EXPECT_EQ(1u, linked.st_nlink);
  EXPECT_EQ(std::vector<std::string>{}, List(in_));
}

// Each claim nobody holds ends by what is on disk: a mark means the move was
// committed (its hidden copy, if still in hold, takes its name there, unless a
// different file has it); the same bytes under the name in hold mean it finished; a
// claim without a mark did not (its hidden copy goes). A look tells the same fates
// and changes nothing.
TEST_F(ClaimTest, RecoveryTellsEachLeftClaimItsFateFromWhatIsOnDisk) {
  unlink(file_.c_str());
  struct Planted {
    const char* pszHidden;
    const char* pszInHold;  // what hold holds under the name, or null
    const char* pszCopy;    // what hold holds under the hidden copy's name, or null
    ULONG ulFate;
  };
  const Planted planted[] = {
      {".tavro-claim.0000000a.A.PKT", "A", nullptr, LEFTOVER_FINISHED},
      {".tavro-moved.0000000b.B.PKT", nullptr, nullptr, LEFTOVER_FINISHED},
      {".tavro-claim.0000000c.C.PKT", "another C", nullptr, LEFTOVER_PUT_BACK},
      {".tavro-claim.0000000d.D.PKT", nullptr, nullptr, LEFTOVER_PUT_BACK},
      {".tavro-claim.0000000e.E.PKT", nullptr, nullptr, LEFTOVER_WAITING},
      {".tavro-moved.0000000f.F.PKT", nullptr, "F", LEFTOVER_FINISHED},
      {".tavro-claim.00000010.G.PKT", nullptr, "G", LEFTOVER_PUT_BACK},
      {".tavro-moved.00000011.H.PKT", "another H", "H", LEFTOVER_WAITING},
  };
  for (const Planted& p : planted) {
    std::string name = std::string(p.pszHidden).substr(22);
    WriteFile(in_ + "/" + p.pszHidden, name.substr(0, 1));
    if (p.pszInHold) WriteFile(hold_ + "/" + name, p.pszInHold);
    if (p.pszCopy)
      WriteFile(hold_ + "/.tavro-copy." + std::string(p.pszHidden).substr(13), p.pszCopy);
  }
  WriteFile(in_ + "/E.PKT", "newcomer");
  std::vector<std::string> before = List(in_);
  std::vector<std::string> heldBefore = List(hold_);

  std::map<std::string, ULONG> fates;
  PFNLEFTOVER pfnTell = [](PCSZ pszFile, PCSZ, ULONG ulFate, PVOID pv) {
    (*static_cast<std::map<std::string, ULONG>*>(pv))[strrchr(pszFile, '/') + 1] = ulFate;
  };
  LEFTOVERS left;
  ASSERT_EQ(NO_ERROR, DosRecoverClaims(in_.c_str(), hold_.c_str(), RECOVER_LOOK_ONLY, pfnTell,
                                       &fates, &left));
  EXPECT_EQ(before, List(in_));
  EXPECT_EQ(heldBefore, List(hold_));
  for (const Planted& p : planted) EXPECT_EQ(p.ulFate, fates[p.pszHidden]) << p.pszHidden;
  EXPECT_EQ(3u, left.cFinished);
  EXPECT_EQ(3u, left.cPutBack);
  EXPECT_EQ(2u, left.cWaiting);

  ASSERT_EQ(NO_ERROR, DosRecoverClaims(in_.c_str(), hold_.c_str(), 0, nullptr, nullptr, &left));
  EXPECT_EQ((std::vector<std::string>{".tavro-claim.0000000e.E.PKT", ".tavro-moved.00000011.H.PKT",
                                      "C.PKT", "D.PKT", "E.PKT", "G.PKT"}),
            List(in_));
  EXPECT_EQ(
      (std::vector<std::string>{".tavro-copy.00000011.H.PKT", "A.PKT", "C.PKT", "F.PKT", "H.PKT"}),
      List(hold_));
  EXPECT_EQ("C", ReadFile(in_ + "/C.PKT"));
  EXPECT_EQ("G", ReadFile(in_ + "/G.PKT"));
  EXPECT_EQ("another C", ReadFile(hold_ + "/C.PKT"));
  EXPECT_EQ("F", ReadFile(hold_ + "/F.PKT"));
  EXPECT_EQ("another H", ReadFile(hold_ + "/H.PKT"));
}

// The sweep of stale copies in hold leaves a claim's hidden copy to its claim's
// recovery: a mark may still name it, and removing it would lose a committed move.
TEST_F(ClaimTest, TheSweepOfStaleCopiesKeepsACopyThatAMarkNames) {
  unlink(file_.c_str());
  WriteFile(in_ + "/.tavro-moved.0000000f.F.PKT", "F");
  WriteFile(hold_ + "/.tavro-copy.0000000f.F.PKT", "F");
  WriteFile(hold_ + "/.tavro-copy.AbCd12", "cut short");
  ULONG cRemoved = 0;
  ASSERT_EQ(NO_ERROR, DosRemoveStaleCopies(hold_.c_str(), 0, nullptr, nullptr, &cRemoved));
  EXPECT_EQ(1u, cRemoved);
  EXPECT_EQ((std::vector<std::string>{".tavro-copy.0000000f.F.PKT"}), List(hold_));
  LEFTOVERS left;
  ASSERT_EQ(NO_ERROR, DosRecoverClaims(in_.c_str(), hold_.c_str(), 0, nullptr, nullptr, &left));
  EXPECT_EQ((std::vector<std::string>{"F.PKT"}), List(hold_));
  EXPECT_EQ("F", ReadFile(hold_ + "/F.PKT"));
  EXPECT_EQ(std::vector<std::string>{}, List(in_));
}

}  // namespace
