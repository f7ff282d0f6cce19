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

#include <chrono>
#include <fstream>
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

  ASSERT_EQ(NO_ERROR, DosCopyClaimed(hc, hold_.c_str(), DCPY_EXISTING));
  ASSERT_EQ(NO_ERROR, DosReleaseClaim(hc, CLAIM_REMOVE));

  EXPECT_EQ("first bundle", ReadFile(hold_ + "/00000001.MO0"));
  EXPECT_EQ((std::vector<std::string>{"00000001.MO0"}), List(in_));
  EXPECT_EQ("second bundle, same name", ReadFile(file_));
  EXPECT_EQ((std::vector<std::string>{"00000001.MO0"}), List(hold_));
}

// A failed copy puts the file back; where a newcomer has taken its name meanwhile it
// waits, hidden, until the name is free, and is never lost.
TEST_F(ClaimTest, PutBackUnderItsNameAsSoonAsTheNameIsFree) {
  HCLAIM hc;
  ASSERT_EQ(NO_ERROR, DosClaimFile(file_.c_str(), &hc));
  WriteFile(file_, "newcomer");
  ASSERT_EQ(ERROR_PATH_NOT_FOUND, DosCopyClaimed(hc, (dir_ / "no-hold").c_str(), DCPY_EXISTING));
  EXPECT_EQ(ERROR_FILE_EXISTS, DosReleaseClaim(hc, CLAIM_RESTORE));
  EXPECT_EQ("first bundle", ReadFile(Hidden()));

  ULONG cRecovered, cLeft;
  ASSERT_EQ(NO_ERROR, DosRecoverClaims(in_.c_str(), &cRecovered, &cLeft));
  EXPECT_EQ(0u, cRecovered);
  EXPECT_EQ(1u, cLeft);
  unlink(file_.c_str());
  ASSERT_EQ(NO_ERROR, DosRecoverClaims(in_.c_str(), &cRecovered, &cLeft));
  EXPECT_EQ(1u, cRecovered);
  EXPECT_EQ(0u, cLeft);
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
    EXPECT_EQ(ERROR_SHARING_VIOLATION, DosCopyClaimed(hc, hold_.c_str(), DCPY_EXISTING));
  } else {
    ASSERT_TRUE(WaitsForLease(writer.pid()));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, DosCopyClaimed(hc, hold_.c_str(), DCPY_EXISTING));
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
    Child ended({Helper(), "claim", file});
    ASSERT_EQ("claimed", ended.ReadLine());
    EXPECT_FALSE(Exists(file));
    ended.WriteLine("end");
    ended.Wait();
    EXPECT_EQ(content, ReadFile(file));

    Child killed({Helper(), "claim", file});
    ASSERT_EQ("claimed", killed.ReadLine());
    killed.Wait(SIGKILL);
    EXPECT_FALSE(Exists(file));
    ULONG cRecovered, cLeft;
    ASSERT_EQ(NO_ERROR, DosRecoverClaims(in_.c_str(), &cRecovered, &cLeft));
    EXPECT_EQ(1u, cRecovered);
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
  Child other({Helper(), "claim", in_ + "/D.PKT"});
  ASSERT_EQ("claimed", other.ReadLine());
  WriteFile(in_ + "/E.PKT", "claimed here");
  HCLAIM hc;
  ASSERT_EQ(NO_ERROR, DosClaimFile((in_ + "/E.PKT").c_str(), &hc));

  ULONG cRecovered, cLeft;
  ASSERT_EQ(NO_ERROR, DosRecoverClaims(in_.c_str(), &cRecovered, &cLeft));
  EXPECT_EQ(1u, cRecovered);
  EXPECT_EQ("stale", ReadFile(in_ + "/A.PKT"));
  for (const char* name : {"B.PKT", "C.PKT", "D.PKT", "E.PKT"})
    EXPECT_FALSE(Exists(in_ + "/" + name)) << name;
  EXPECT_EQ(NO_ERROR, DosReleaseClaim(hc, CLAIM_RESTORE));
  EXPECT_EQ("claimed here", ReadFile(in_ + "/E.PKT"));
  other.WriteLine("end");
  other.Wait();
  EXPECT_EQ("claimed by another process", ReadFile(in_ + "/D.PKT"));
}

}  // namespace
