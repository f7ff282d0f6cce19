// A name read from a directory is a name, never a path: "\" in it is an ordinary
// character, so no file operation on "dir/name" ever reaches outside dir.
#include "platform/dos.h"
#include "tests/platform_dos/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct HostileName {
  const char* pszCase;
  const char* pszName;  // created as a regular file in "in"
};

// Each name, were "\" a separator, would lead to victim/SECRET.MO0 (or to in/x.MO0's
// own SECRET.MO0, a file in a subdirectory that is not the inbound's).
const HostileName kHostileNames[] = {
    {"UpThroughADirectory", "x.MO0\\..\\..\\victim\\SECRET.MO0"},
    {"ThroughASymlinkedDirectory", "l.PKT\\SECRET.MO0"},
    {"IntoASubdirectory", "x.MO0\\SECRET.MO0"},
    {"LeadingSeparator", "\\x.MO0\\SECRET.MO0"},
    {"DotDotInTheExtension", "a.SU0\\..\\..\\victim\\SECRET.MO0"},
    {"TrailingSeparator", "y.TH0\\"},
};

class LiteralNames : public ::testing::TestWithParam<HostileName> {
 protected:
  void SetUp() override {
    for (const char* pszDir : {"in", "in/x.MO0", "hold", "victim"})
      ASSERT_EQ(0, mkdir((dir_ / pszDir).c_str(), 0755));
    WriteFile(dir_ / "victim/SECRET.MO0", "victim");
    WriteFile(dir_ / "in/x.MO0/SECRET.MO0", "not in the inbound itself");
    ASSERT_EQ(0, symlink("../victim", (dir_ / "in/l.PKT").c_str()));
    WriteFile(file_, "decoy");
  }
  void ExpectOthersUntouched() {
    EXPECT_EQ("victim", ReadFile(dir_ / "victim/SECRET.MO0"));
    EXPECT_EQ("not in the inbound itself", ReadFile(dir_ / "in/x.MO0/SECRET.MO0"));
  }

  TempDir dir_;
  std::string name_ = GetParam().pszName;
  std::string file_ = dir_ / ("in/" + name_);
};

TEST_P(LiteralNames, FoundOpenedCopiedAndDeletedAsTheNameItself) {
  HDIR hdir = HDIR_SYSTEM;
  ULONG cFound = 1;
  FILEFINDBUF3 buf;
  ASSERT_EQ(NO_ERROR, DosFindFirst(file_.c_str(), &hdir, FILE_NORMAL, &buf, sizeof buf, &cFound,
                                   FIL_STANDARD));
  EXPECT_EQ(name_, buf.achName);
  EXPECT_EQ(5u, buf.cbFile);
  DosFindClose(hdir);

  HFILE hf = 0;
  ULONG ulAction = 0;
  ASSERT_EQ(NO_ERROR, DosOpen(file_.c_str(), &hf, &ulAction, 0, FILE_NORMAL,
                              OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREADWRITE, nullptr));
  char ach[16] = {};
  ULONG cbRead = 0;
  EXPECT_EQ(NO_ERROR, DosRead(hf, ach, sizeof ach, &cbRead));
  EXPECT_EQ("decoy", std::string(ach, cbRead));
  DosClose(hf);

  ASSERT_EQ(NO_ERROR, DosCopy(file_.c_str(), (dir_ / "hold").c_str(), DCPY_EXISTING));
  EXPECT_EQ(std::vector<std::string>{name_}, List(dir_ / "hold"));
  EXPECT_EQ("decoy", ReadFile(dir_ / ("hold/" + name_)));

  ASSERT_EQ(NO_ERROR, DosDelete(file_.c_str()));
  EXPECT_FALSE(Exists(file_));
  ExpectOthersUntouched();
}

INSTANTIATE_TEST_SUITE_P(Hostile, LiteralNames, ::testing::ValuesIn(kHostileNames),
                         [](const auto& info) { return std::string(info.param.pszCase); });

}  // namespace
