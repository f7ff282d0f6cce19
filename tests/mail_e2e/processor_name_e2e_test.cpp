// A MailProc written as a bare name, as a node operator writes it beside JOV.CFG: the
// configuration check finds the file in the current directory, and so must the run.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

TEST(ProcessorNamedWithoutDirectory, RunsFromTheNodeDirectoryAndGetsTheBundle) {
  TestDirectory dir;
  SetUpMailDirectory(dir.path);
  WriteTextFile(dir.path / "JOV.CFG",
                "Inbound inbound\nHold hold\nMailProc toss.sh\nInvisible\nNoAlarm\n");
  WriteTextFile(dir.path / "inbound" / "0000BEEF.MO0", "bundle");

  TavroRun run = StartTavro(dir.path);
  auto ended = [](const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.starts_with("toss.sh ended"); });
  };
  ASSERT_TRUE(WaitForLines(run, ended, 60));
  EXPECT_EQ(StopTavro(run), 0);

  std::vector<std::string> lines = ActivityLines(run);
  EXPECT_GE(FindLine(lines, "toss.sh ended"), 0) << "RC=127: the shell looked in PATH only";
  EXPECT_EQ(ProcessorRuns(dir.path), std::vector<std::string>{"run: 0000BEEF.MO0 "});
  EXPECT_EQ(ReadTextFile(dir.path / "taken" / "0000BEEF.MO0"), "bundle");
}
