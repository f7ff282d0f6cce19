// Paths as the real tavro takes them from JOV.CFG: every character means itself, to
// the shell that runs the processor too, and a long path reaches the log whole.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

TEST(LiteralPaths, AProcessorWhosePathHasBlanksQuotesDollarAndStarRunsAsWritten) {
  TestDirectory test;
  fs::path dir = test.path / "my node $HOME 'q\"";
  SetUpMailDirectory(dir);
  // The processor is "tos*"; "toss.sh" is what the pattern would run instead.
  fs::rename(dir / "toss.sh", dir / "tos*");
  WriteTextFile(dir / "toss.sh", "#!/bin/sh\necho decoy >> \"$(dirname \"$0\")/runs.log\"\n");
  fs::permissions(dir / "toss.sh", fs::perms::owner_all);
  std::string strProcessor = (dir / "tos*").string();
  WriteTextFile(dir / "JOV.CFG", "Inbound " + (dir / "inbound").string() + "\nHold " +
                                     (dir / "hold").string() + "\nMailProc " + strProcessor +
                                     "\nInvisible\nNoAlarm\n");
  WriteTextFile(dir / "inbound" / "MAIL.PKT", "packet");

  TavroRun run = StartTavro(dir);
  EXPECT_TRUE(WaitForLine(run, strProcessor + " ended", 1, 60));
  EXPECT_EQ(StopTavro(run), 0);
  EXPECT_EQ(ProcessorRuns(dir), std::vector<std::string>{"run: MAIL.PKT "});
}

// The configuration takes lines of 254 characters: with a mail file's name, a path
// runs to some 450, and the line's end is what says what happened.
TEST(LiteralPaths, LongPathsAreLoggedWhole) {
  TestDirectory test;
  fs::path dir = test.path;
  while (dir.string().size() < 210) dir /= std::string(40, 'n');
  SetUpMailDirectory(dir);
  std::string strName = std::string(200, 'm') + ".PKT";
  WriteTextFile(dir / "inbound" / strName, "packet");

  TavroRun run = StartTavro(dir);
  std::string strProcessor = (dir / "toss.sh").string();
  EXPECT_TRUE(WaitForLine(run, strProcessor + " ended", 1, 60));
  EXPECT_EQ(StopTavro(run), 0);
  std::vector<std::string> lines = ActivityLines(run);
  EXPECT_NE(FindLine(lines, "Moved " + (dir / "inbound" / strName).string()), -1);
  EXPECT_NE(FindLine(lines, "Starting " + strProcessor), -1);
}
