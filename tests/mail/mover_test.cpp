#include "mail/mover.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/log_capture.h"
#include "tests/mail/mail_test_files.h"

namespace fs = std::filesystem;

// The hidden names in a directory: a move leaves none behind.
static std::vector<std::string> HiddenNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name[0] == '.') names.push_back(name);
  }
  return names;
}

// A detached batch as the mover receives it: heap nodes, the first path first.
static PendingFile* MakeBatch(std::initializer_list<fs::path> paths) {
  PendingFile* pHead = nullptr;
  PendingFile** ppLink = &pHead;
  for (const fs::path& path : paths) {
    PendingFile* pFile = static_cast<PendingFile*>(std::malloc(sizeof(PendingFile)));
    pFile->pszPath = strdup(path.c_str());
    pFile->pNext = nullptr;
    *ppLink = pFile;
    ppLink = &pFile->pNext;
  }
  return pHead;
}

// Root ignores a read-only directory; the immutable flag stops it too.
static bool MakeUndeletable(const fs::path& file, bool fUndeletable) {
  if (geteuid() != 0) {
    fs::permissions(file.parent_path(), fs::perms::owner_write,
                    fUndeletable ? fs::perm_options::remove : fs::perm_options::add);
    return true;
  }
  int fd = open(file.c_str(), O_RDONLY);
  int fl = 0;
  bool fDone = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &fl) == 0;
  fl = fUndeletable ? (fl | FS_IMMUTABLE_FL) : (fl & ~FS_IMMUTABLE_FL);
  fDone = fDone && ioctl(fd, FS_IOC_SETFLAGS, &fl) == 0;
  if (fd >= 0) close(fd);
  return fDone;
}

class MoverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartLogCapture(); }
  void SetUp() override {
    fs::create_directories(inbound);
    fs::create_directories(hold);
    strHold = hold.string();
    state.pszHold = strHold.data();
  }

  TestDirectory dir;
  fs::path inbound = dir.path / "in";
  fs::path hold = dir.path / "hold";
  std::string strHold;
  MonitorState state{};
};

TEST_F(MoverTest, MovesInChainOrderAndNeverDestroysWaitingMail) {
  WriteTextFile(inbound / "NEW.PKT", "packet");
  WriteTextFile(inbound / "SAME.WE0", "same bundle");
  WriteTextFile(hold / "SAME.WE0", "same bundle");
  WriteTextFile(inbound / "KEPT.TU0", "second bundle");
  WriteTextFile(hold / "KEPT.TU0", "first bundle, not yet processed");

  int cForProcessor = MoveBatch(&state, MakeBatch({inbound / "NEW.PKT", inbound / "GONE.MO0",
                                                   inbound / "KEPT.TU0", inbound / "SAME.WE0"}));

  // Two moved, and one kept back that the processor must make room for.
  EXPECT_EQ(cForProcessor, 3);
  std::vector<LoggedLine> lines = TakeLoggedLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].lColor, CLR_BLUE);
  EXPECT_EQ(lines[0].strText, "New mail to process");
  // A failure is said when it is met; the moves are said in chain order once the
  // flush that makes their group final is done.
  EXPECT_EQ(lines[1].lColor, CLR_RED);
  EXPECT_EQ(lines[1].strText, "Copy of " + (inbound / "KEPT.TU0").string() +
                                  " failed, RC=80: a different file of that name still waits in " +
                                  strHold);
  EXPECT_EQ(lines[2].lColor, CLR_BLACK);
  EXPECT_EQ(lines[2].strText, "Moved " + (inbound / "NEW.PKT").string());
  EXPECT_EQ(lines[3].lColor, CLR_BLACK);
  EXPECT_EQ(lines[3].strText, "Moved " + (inbound / "SAME.WE0").string());
  EXPECT_EQ(HiddenNames(inbound), std::vector<std::string>{});

  EXPECT_EQ(ReadTextFile(hold / "NEW.PKT"), "packet");
  EXPECT_EQ(ReadTextFile(hold / "SAME.WE0"), "same bundle");
  EXPECT_EQ(ReadTextFile(hold / "KEPT.TU0"), "first bundle, not yet processed");
  EXPECT_EQ(ReadTextFile(inbound / "KEPT.TU0"), "second bundle");
  EXPECT_FALSE(fs::exists(inbound / "NEW.PKT"));
  EXPECT_FALSE(fs::exists(inbound / "SAME.WE0"));
  EXPECT_FALSE(fs::exists(hold / "GONE.MO0"));
}

// Only the processor takes the waiting file away: it is run for the new one once, and
// the scanner's later offers are silent until the name is free.
TEST_F(MoverTest, NameTakenInHoldIsSaidAndRunForOnceAndMovesOnceFree) {
  const fs::path kept = inbound / "KEPT.TU0";
  WriteTextFile(kept, "second bundle");
  WriteTextFile(hold / "KEPT.TU0", "first bundle, not yet processed");

  int cFirst = MoveBatch(&state, MakeBatch({kept}));
  int cAgain = MoveBatch(&state, MakeBatch({kept}));
  std::vector<LoggedLine> lines = TakeLoggedLines();
  fs::remove(hold / "KEPT.TU0");
  int cFreed = MoveBatch(&state, MakeBatch({kept}));

  EXPECT_EQ(cFirst, 1);
  EXPECT_EQ(cAgain, 0);
  EXPECT_EQ(cFreed, 1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].strText, "New mail to process");
  EXPECT_EQ(lines[1].lColor, CLR_RED);
  EXPECT_EQ(lines[1].strText, "Copy of " + kept.string() +
                                  " failed, RC=80: a different file of that name still waits in " +
                                  strHold);
  std::vector<LoggedLine> freed = TakeLoggedLines();
  ASSERT_EQ(freed.size(), 2u);
  EXPECT_EQ(freed[1].strText, "Moved " + kept.string());
  EXPECT_EQ(ReadTextFile(hold / "KEPT.TU0"), "second bundle");
}

TEST_F(MoverTest, FailedCopyLeavesTheInboundFileUntouched) {
  struct HoldCase {
    const char* pszName;
    bool fHold;         // false: MailUseNameList without Hold
    const char* pszRc;  // null: whatever the system reports
  };
  const HoldCase aCases[] = {
      {"removed holding directory", true, nullptr},
      {"no holding directory configured", false, "87"},
  };
  for (const HoldCase& c : aCases) {
    SCOPED_TRACE(c.pszName);
    std::string strMissing = (dir.path / "removed").string();
    state.pszHold = c.fHold ? strMissing.data() : nullptr;
    WriteTextFile(inbound / "ONLY.SA1", "bundle");

    EXPECT_EQ(MoveBatch(&state, MakeBatch({inbound / "ONLY.SA1"})), 0);

    std::vector<LoggedLine> lines = TakeLoggedLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].lColor, CLR_RED);
    std::string strPrefix = "Copy of " + (inbound / "ONLY.SA1").string() + " failed, RC=";
    EXPECT_EQ(lines[1].strText.rfind(strPrefix, 0), 0u) << lines[1].strText;
    if (c.pszRc != nullptr) {
      EXPECT_EQ(lines[1].strText.substr(strPrefix.size()), c.pszRc);
    }
    EXPECT_EQ(ReadTextFile(inbound / "ONLY.SA1"), "bundle");
    EXPECT_EQ(HiddenNames(inbound), std::vector<std::string>{});
  }
}

// A file that cannot be taken out of its inbound directory is never copied: handing
// it on would hand it on again with every later batch. It is reported once, and moves
// as soon as it can.
TEST_F(MoverTest, FileThatCannotLeaveInboundIsNotCopiedAndReportedOnce) {
  const fs::path stuck = inbound / "STUCK.FR0";
  WriteTextFile(stuck, "bundle");
  WriteTextFile(inbound / "FREE.PKT", "packet");
  if (!MakeUndeletable(stuck, true)) GTEST_SKIP() << "cannot protect a file here";

  int cFirst = MoveBatch(&state, MakeBatch({stuck}));
  int cAgain = MoveBatch(&state, MakeBatch({stuck, inbound / "FREE.PKT"}));
  int cQuiet = MoveBatch(&state, MakeBatch({stuck}));
  std::vector<LoggedLine> lines = TakeLoggedLines();
  MakeUndeletable(stuck, false);
  int cFreed = MoveBatch(&state, MakeBatch({stuck}));

  EXPECT_EQ(cFirst, 0);
  EXPECT_EQ(cAgain, 1);
  EXPECT_EQ(cQuiet, 0);
  EXPECT_EQ(cFreed, 1);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].strText, "New mail to process");
  EXPECT_EQ(lines[1].lColor, CLR_RED);
  EXPECT_EQ(lines[1].strText, "Unable to move " + stuck.string() +
                                  ", RC=5: TAVRO may not remove it from its inbound directory");
  EXPECT_EQ(lines[2].strText, "New mail to process");
  EXPECT_EQ(lines[3].strText, "Moved " + (inbound / "FREE.PKT").string());
  std::vector<LoggedLine> freed = TakeLoggedLines();
  ASSERT_EQ(freed.size(), 2u);
  EXPECT_EQ(freed[1].strText, "Moved " + stuck.string());
  EXPECT_EQ(ReadTextFile(hold / "STUCK.FR0"), "bundle");
  EXPECT_FALSE(fs::exists(stuck));
}
