// The whole hand-off with the real tavro, a real processor script and real files.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/file_holder.h"
#include "tests/mail/inotify_wait.h"
#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

class MailFlow : public ::testing::Test {
 protected:
  void SetUp() override { SetUpMailDirectory(dir.path); }
  // A processor run lasts as long as the gate file exists, and tavro ends only after the run. The
  // gate therefore goes first, also when an assertion left it behind; removing one that isn't
  // there is no error.
  void TearDown() override {
    fs::remove(dir.path / "gate");
    EXPECT_EQ(StopTavro(run), 0);
  }
  std::vector<std::string> Runs() { return ProcessorRuns(dir.path); }

  // Declared before the paths and lines below, whose initializers use it in this order.
  TestDirectory dir;
  fs::path inbound = dir.path / "inbound";
  fs::path hold = dir.path / "hold";
  fs::path processor = dir.path / "toss.sh";
  std::string strStarting = "Starting " + processor.string();
  // The whole line of a run with status 0; a failing run's line goes on with ", RC=" and its code.
  std::string strEnded = processor.string() + " ended";
  TavroRun run;
};

// Waits until the scanner has closed the file twice: the first look offered it, so
// by the second it is pending.
static bool WaitUntilOffered(const fs::path& file) {
  int cClosed = 0;
  // IN_CLOSE also reports closes after mere reading, which is how the scanner's looks show up
  // here.
  return WaitForInotify(file, IN_CLOSE, 120, [&](const inotify_event&) { return ++cClosed >= 2; });
}

TEST_F(MailFlow, FileHeldOpenBySecondProcessMovesOnlyOnceClosed) {
  WriteTextFile(inbound / "HELD.MO0", "a bundle the mailer still receives");
  WriteTextFile(inbound / "DONE.PKT", "a finished packet");
  pid_t pidMailer = HoldFileOpen((inbound / "HELD.MO0").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GT(pidMailer, 0);

  run = StartTavro(dir.path);
  // The run for DONE.PKT proves that the scanner has been through the directory while HELD.MO0 was
  // open.
  ASSERT_TRUE(WaitForLine(run, strEnded));
  // A few more passes go by while the file stays open.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(FindLine(ActivityLines(run), "Moved " + (inbound / "HELD.MO0").string()), -1);
  EXPECT_TRUE(fs::exists(inbound / "HELD.MO0"));
  EXPECT_FALSE(fs::exists(hold / "HELD.MO0"));

  ReleaseFile(pidMailer);
  // Lines count from the start of the log, so 2 asks for the end of a second run, the one for
  // HELD.MO0 alone.
  ASSERT_TRUE(WaitForLine(run, strEnded, 2));
  EXPECT_EQ(Runs(), (std::vector<std::string>{"run: DONE.PKT ", "run: HELD.MO0 "}));
  EXPECT_EQ(ReadTextFile(dir.path / "taken" / "HELD.MO0"), "a bundle the mailer still receives");
  EXPECT_FALSE(fs::exists(inbound / "HELD.MO0"));
}

TEST_F(MailFlow, MailArrivingDuringARunIsMovedInOneBatchAfterIt) {
  // Put there before the start, so that the first run can't end before the later files are in
  // place.
  WriteTextFile(dir.path / "gate", "");
  run = StartTavro(dir.path);
  WriteTextFile(inbound / "FIRST.MO0", "first");
  ASSERT_TRUE(WaitForLine(run, strStarting));

  const char* apszLater[] = {"F1.TU0", "F2.PKT", "F3.WE0"};
  for (const char* pszName : apszLater) {
    WriteTextFile(inbound / pszName, pszName);
    // One file at a time, so that they are offered in a known order, F1, F2, F3; written together,
    // the order of the "Moved" lines below would be open.
    ASSERT_TRUE(WaitUntilOffered(inbound / pszName)) << pszName;
  }
  fs::remove(dir.path / "gate");
  ASSERT_TRUE(WaitForLine(run, strEnded, 2));
  // The third such line: one at the start, one after each of the two runs. Without this wait the
  // log could be read before its last line.
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail", 3));

  std::vector<std::string> lines = ActivityLines(run);
  // The batch moves the file offered last first: F3, F2, F1. One pair of start and end lines for
  // all three shows that they shared a run.
  std::vector<std::string> expected = {
      "Ready",
      "Waiting for mail",
      "New mail to process",
      "Moved " + (inbound / "FIRST.MO0").string(),
      strStarting,
      strEnded,
      "Waiting for mail",
      "New mail to process",
      "Moved " + (inbound / "F3.WE0").string(),
      "Moved " + (inbound / "F2.PKT").string(),
      "Moved " + (inbound / "F1.TU0").string(),
      strStarting,
      strEnded,
      "Waiting for mail",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(Runs(), (std::vector<std::string>{"run: FIRST.MO0 ", "run: F1.TU0 F2.PKT F3.WE0 "}));
  EXPECT_TRUE(fs::is_empty(inbound));
}
