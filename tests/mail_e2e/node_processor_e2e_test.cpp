// A node operator's mail processor: written as a bare name beside JOV.CFG, where the
// configuration check finds it and so must the run; and its own words on a failure,
// which reach TAVRO's standard error (the journal under a unit) unless Invisible.
#include <algorithm>
#include <fstream>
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
  // Looks for the beginning of the line, so that "toss.sh ended, RC=127" ends the wait too and the
  // check below fails with its explanation, not with a timeout.
  auto ended = [](const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.starts_with("toss.sh ended"); });
  };
  ASSERT_TRUE(WaitForLines(run, ended, 60));
  EXPECT_EQ(StopTavro(run), 0);

  std::vector<std::string> lines = ActivityLines(run);
  // Compares the whole line, which only a run with status 0 writes.
  EXPECT_GE(FindLine(lines, "toss.sh ended"), 0) << "RC=127: the shell looked in PATH only";
  EXPECT_EQ(ProcessorRuns(dir.path), std::vector<std::string>{"run: 0000BEEF.MO0 "});
  EXPECT_EQ(ReadTextFile(dir.path / "taken" / "0000BEEF.MO0"), "bundle");
}

TEST(ProcessorOutputWithoutADisplay, ReachesStandardErrorUnlessInvisible) {
  // Each round has its own directory and tavro, so stderr.log holds the words of one run only.
  for (bool fInvisible : {false, true}) {
    SCOPED_TRACE(fInvisible ? "Invisible" : "visible");
    TestDirectory dir;
    SetUpMailDirectory(dir.path);
    // Writing over the script that the setup made keeps its permission to execute.
    std::ofstream(dir.path / "toss.sh")
        << "#!/bin/sh\necho \"Failed to read configuration file crashmail.prefs\"\nexit 10\n";
    WriteTextFile(dir.path / "JOV.CFG",
                  std::string("Inbound inbound\nHold hold\nMailProc ./toss.sh\n") +
                      (fInvisible ? "Invisible\n" : "") + "NoAlarm\n");
    WriteTextFile(dir.path / "inbound" / "0000BEEF.MO0", "bundle");

    TavroRun run = StartTavro(dir.path);
    // Expected in both rounds: Invisible silences the processor's words, not the line with its
    // result.
    ASSERT_TRUE(WaitForLine(run, "./toss.sh ended, RC=10", 1, 60));
    // Ends tavro before stderr.log is read, so that nothing can be added to it later.
    EXPECT_EQ(StopTavro(run), 0);
    std::vector<std::string> words{"Failed to read configuration file crashmail.prefs"};
    // Compares the whole file: visible, the processor's one line and nothing of tavro's own;
    // Invisible, no line at all.
    EXPECT_EQ(FileLines(dir.path / "stderr.log"), fInvisible ? std::vector<std::string>{} : words);
  }
}
