// Writers that take their time: a bundle written in pieces over seconds, a writer
// that holds its file open and never writes, and a file of another user.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/fault/fault_mail.h"
#include "tests/fault/fault_setup.h"
#include "tests/mail/file_holder.h"
#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

class StubbornWriter : public ::testing::Test {
 protected:
  void SetUp() override { dirs = SetUpFaultDirectories(dir.path); }
  void TearDown() override { EXPECT_EQ(StopTavro(run), 0); }

  // Writes bundle ulNumber into in1 at once and closes it; its path.
  fs::path Finished(uint32_t ulNumber) {
    fs::path file = dirs.in1 / BundleName(ulNumber);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_TRUE(WriteBundle(set, ulNumber, fd));
    close(fd);
    return file;
  }
  // A finished bundle written after the stubborn one: once the processor has taken
  // it, tavro has passed the stubborn one by at least once.
  void WaitForAPassBy(uint32_t ulNumber) {
    fs::path file = Finished(ulNumber);
    ASSERT_TRUE(WaitForLine(run, "Moved " + file.string()));
    ASSERT_TRUE(WaitUntil([&] { return HoldsNoVisibleFile(dirs.hold); }, 60));
  }
  bool Moved(const fs::path& file) {
    return FindLine(ActivityLines(run), "Moved " + file.string()) >= 0;
  }
  int WholeCopiesTaken(uint32_t ulNumber) {
    auto copies = TakeCensus(set, {dirs.out}).copies;
    return copies.count(ulNumber) ? copies[ulNumber] : 0;
  }

  TestDirectory dir;
  FaultDirs dirs;
  BundleSet set{FaultSeed(), {256 << 10, 4000, 5000, 6000}};
  TavroRun run;
};

TEST_F(StubbornWriter, BundleWrittenInPiecesOverSecondsMovesOnlyWhenDoneAndByteIdentical) {
  fs::path source = dir.path / "source", file = dirs.in1 / BundleName(0);
  int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_TRUE(WriteBundle(set, 0, fd));
  close(fd);
  run = StartTavro(dir.path);
  // Eight pieces of 32 KiB, half a second apart, by a second process.
  pid_t pidWriter = SpawnShell("exec 3>" + file.string() +
                                   "; i=0; while [ $i -lt 8 ]; do dd if=" + source.string() +
                                   " bs=32768 skip=$i count=1 >&3 2>/dev/null; sleep 0.5;"
                                   " i=$((i+1)); done",
                               dir.path);
  ASSERT_GT(pidWriter, 0);
  int cLooks = 0;
  while (waitpid(pidWriter, nullptr, WNOHANG) == 0) {
    ASSERT_FALSE(Moved(file)) << "moved while the writer was still writing";
    cLooks++;
    usleep(50000);
  }
  EXPECT_GT(cLooks, 10);
  ASSERT_TRUE(WaitForLine(run, "Moved " + file.string()));
  EXPECT_TRUE(WaitUntil([&] { return WholeCopiesTaken(0) == 1; }, 60));
}

TEST_F(StubbornWriter, WriterThatHoldsItsFileOpenAndNeverWritesKeepsItUntilItCloses) {
  fs::path file = dirs.in1 / BundleName(0);
  WriteTextFile(file, "the first bytes, and then nothing more");
  pid_t pidHolder = HoldFileOpen(file.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GT(pidHolder, 0);
  run = StartTavro(dir.path);
  WaitForAPassBy(1);
  WaitForAPassBy(2);
  EXPECT_FALSE(Moved(file));
  EXPECT_EQ(ReadTextFile(file), "the first bytes, and then nothing more");
  ReleaseFile(pidHolder);
  ASSERT_TRUE(WaitForLine(run, "Moved " + file.string()));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(file) && HoldsNoVisibleFile(dirs.hold); }, 60));
}

// As root: another user's writer holds their bundle back; once it is done, the
// bundle moves and keeps its owner.
TEST_F(StubbornWriter, BundleOfAnotherUserWaitsForTheirWriterAndKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const uid_t uidOther = 65534;
  fs::path file = Finished(0);
  ASSERT_EQ(chown(file.c_str(), uidOther, uidOther), 0);
  fs::permissions(dir.path, fs::perms::others_all, fs::perm_options::add);
  pid_t pidWriter = SpawnShell(
      "exec setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "
      "'exec 3>>" +
          file.string() + "; echo open > " + (dir.path / "open").string() + "; sleep 600'",
      dir.path);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir.path / "open"); }, 30));
  run = StartTavro(dir.path);
  WaitForAPassBy(1);
  EXPECT_FALSE(Moved(file));
  EndProcessGroup(pidWriter);
  ASSERT_TRUE(WaitForLine(run, "Moved " + file.string()));
  ASSERT_TRUE(WaitUntil([&] { return WholeCopiesTaken(0) == 1; }, 60));
  for (const auto& entry : fs::recursive_directory_iterator(dirs.out)) {
    struct stat st;
    if (entry.path().filename() == BundleName(0) && stat(entry.path().c_str(), &st) == 0) {
      EXPECT_EQ(st.st_uid, uidOther);
    }
  }
}
