/*
 * Runs the launcher on its own thread against small shell scripts that act as the mail processor,
 * then checks the lines it logs, their colours and whether the session label was showing. The
 * suite setup prepares the queue, the event semaphore and the watch thread, which the launcher
 * shares through RunState. Each test starts one launcher, collects lines until "returned" and
 * joins the thread before it ends, so RunState is never changed under a running launcher.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mail/launcher.h"
#include "mail/session_watch.h"
#include "tests/mail/log_capture.h"
#include "tests/mail/mail_test_files.h"
#include "ui/activity_log.h"

namespace fs = std::filesystem;

// The watcher never ends, so its record lives as long as the test program.
static MonitorState RunState;
// What the last run of the launcher returned.
static std::atomic<int> fLastEndedWell{-1};

class MailProcessorRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartLogCapture();
    PTIB ptib;
    PPIB ppib;
    DosGetInfoBlocks(&ptib, &ppib);
    // The process id helps to keep test programs that run side by side on different queues. The
    // remainder limits it to six digits: 4194303 gives MR194303.
    std::snprintf(RunState.szQueueName, sizeof RunState.szQueueName, "\\QUEUES\\MR%u",
                  static_cast<unsigned>(ppib->pib_ulpid % 1000000));
    HQUEUE hq = 0;
    DosCreateQueue(&hq, QUE_FIFO | QUE_CONVERT_ADDRESS, RunState.szQueueName);
    PID pidOwner = 0;
    DosOpenQueue(&pidOwner, &RunState.hqSession, RunState.szQueueName);
    DosCreateEventSem(nullptr, &RunState.hevSessionEnded, 0, FALSE);
    TID tid = 0;
    DosCreateThread(&tid, SessionWatchThread, &RunState, CREATE_READY, 4096);
  }
  // The script also gives up by itself after 1200 sleeps of 0.1 seconds, about two minutes, so a
  // failed test does not leave it running for good. With no gate file it ends at once.
  void SetUp() override {
    // Runs until the gate file is removed.
    std::ofstream(processor) << "#!/bin/sh\ni=0\nwhile [ -e " << gate.string()
                             << " ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n";
    fs::permissions(processor, fs::perms::owner_all);
    strMailProc = processor.string();
    RunState.pszMailProc = strMailProc.data();
    RunState.fInvisible = 1;
  }
  // Runs the launcher on a thread of its own, as the mover does; "returned" follows.
  std::thread StartLauncher() {
    return std::thread([] {
      // The result is stored before "returned" is logged, so a test that has seen that line reads
      // the value of this run.
      fLastEndedWell = RunMailProcessor(&RunState);
      LogPrintf(hwndLogList, CLR_BLACK, "returned");
    });
  }

  TestDirectory dir;
  fs::path processor = dir.path / "toss.sh";
  fs::path gate = dir.path / "gate";
  // RunState.pszMailProc points into this string's buffer, so the launcher must be joined before
  // the fixture is destroyed or the string is changed.
  std::string strMailProc;
};

// The lines without the probes, which may come in at any point.
static std::vector<std::string> Texts(const std::vector<LoggedLine>& lines) {
  std::vector<std::string> texts;
  for (const LoggedLine& line : lines) {
    if (line.strText != "probe") texts.push_back(line.strText);
  }
  return texts;
}

// The label can only be observed through logged lines, so a second thread logs a probe every 100
// ms while the gate keeps the processor alive. The first probe that sees the label ends the first
// half; removing the gate then lets the run finish.
TEST_F(MailProcessorRun, ShowsSessionActiveExactlyWhileItWaitsForTheEnd) {
  WriteTextFile(gate, "");
  std::thread launcher = StartLauncher();
  // Probe lines tell what the label shows while the processor runs.
  std::thread prober([this] {
    // Sleeping before each probe gives the launcher's "Starting" line time to come first. After
    // 1200 rounds, about two minutes, "gave up" ends the collecting below even if no probe ever
    // saw the label.
    for (int i = 0; i < 1200 && fs::exists(gate); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      LogPrintf(hwndLogList, CLR_BLACK, "probe");
    }
    if (fs::exists(gate)) LogPrintf(hwndLogList, CLR_BLACK, "gave up");
  });

  std::vector<LoggedLine> running = TakeLoggedLinesUntil([](const LoggedLine& line) {
    return (line.strText == "probe" && line.fSessionLabelVisible) || line.strText == "gave up";
  });
  // This ends both the script and the prober's loop, so it has to come before the join. A last
  // probe may still arrive among the lines collected next, which is why Texts filters them.
  fs::remove(gate);
  prober.join();
  std::vector<LoggedLine> ended =
      TakeLoggedLinesUntil([](const LoggedLine& line) { return line.strText == "returned"; });
  launcher.join();

  ASSERT_FALSE(running.empty());
  EXPECT_EQ(running.front().strText, "Starting " + strMailProc);
  EXPECT_EQ(running.front().lColor, CLR_DARKGREEN);
  EXPECT_FALSE(running.front().fSessionLabelVisible);
  EXPECT_TRUE(running.back().fSessionLabelVisible);
  // Putting both halves together checks the full order of the launcher's lines, with none missing,
  // repeated or added.
  std::vector<std::string> texts = Texts(running);
  std::vector<std::string> after = Texts(ended);
  texts.insert(texts.end(), after.begin(), after.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Starting " + strMailProc, strMailProc + " ended",
                                             "returned"}));
  auto itEnded = std::find_if(ended.begin(), ended.end(), [&](const LoggedLine& line) {
    return line.strText == strMailProc + " ended";
  });
  ASSERT_NE(itEnded, ended.end());
  EXPECT_EQ(itEnded->lColor, CLR_BLACK);
  EXPECT_FALSE(itEnded->fSessionLabelVisible);
  // Once the launcher has returned, no session id may be left behind.
  EXPECT_EQ(std::atomic_ref<ULONG>(RunState.idSession).load(), 0u);
}

TEST_F(MailProcessorRun, FailedStartSaysSoAndNeverShowsTheLabel) {
  char szQueueName[sizeof RunState.szQueueName];
  std::memcpy(szQueueName, RunState.szQueueName, sizeof szQueueName);
  std::strcpy(RunState.szQueueName, "\\QUEUES\\NOSUCHQ");  // no session can report to it

  std::thread launcher = StartLauncher();
  std::vector<LoggedLine> lines =
      TakeLoggedLinesUntil([](const LoggedLine& line) { return line.strText == "returned"; });
  launcher.join();
  EXPECT_EQ(fLastEndedWell, 0);
  // RunState outlives this test, so the real name goes back for the tests that follow, and only
  // after the join, when the launcher no longer reads it.
  std::memcpy(RunState.szQueueName, szQueueName, sizeof szQueueName);

  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"Starting " + strMailProc,
                                                    "Unable to start " + strMailProc, "returned"}));
  for (const LoggedLine& line : lines) {
    EXPECT_FALSE(line.fSessionLabelVisible);
    // Searching backwards from position 0 can match only at the start, so this picks the line that
    // begins with "Unable".
    if (line.strText.rfind("Unable", 0) == 0) {
      EXPECT_EQ(line.lColor, CLR_RED);
    }
  }
}

// One way for a processor to end, with the line and colour the log must show for it. The colour
// also decides the expected return value of the launcher: 0 for red, 1 otherwise.
struct ProcessorEnd {
  const char* pszCase;
  const char* pszScript;  // null: the processor is gone when it is started
  fs::perms perms;
  const char* pszEndedSuffix;  // after the processor's name
  LONG lColor;
};

class MailProcessorEnd : public MailProcessorRun,
                         public ::testing::WithParamInterface<ProcessorEnd> {};

TEST_P(MailProcessorEnd, ReportsTheResultAndOnlyAFailureInRed) {
  const ProcessorEnd& end = GetParam();
  // The fixture's gated script makes way for the one of this case. When pszScript is null nothing
  // replaces it, and perms goes unused.
  fs::remove(processor);
  if (end.pszScript != nullptr) {
    std::ofstream(processor) << end.pszScript;
    fs::permissions(processor, end.perms);
  }
  std::thread launcher = StartLauncher();
  std::vector<LoggedLine> lines =
      TakeLoggedLinesUntil([](const LoggedLine& line) { return line.strText == "returned"; });
  launcher.join();

  // The three lines are "Starting", the result and "returned". No prober runs here, so the result
  // is at index 1; the assertion also guards that index.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].strText, strMailProc + end.pszEndedSuffix);
  EXPECT_EQ(lines[1].lColor, end.lColor);
  // Only a run that ended well lets the mail it left be named file by file.
  EXPECT_EQ(fLastEndedWell, end.lColor == CLR_RED ? 0 : 1);
}

// The shell reports 127 for a command it cannot find and 126 for one it may not execute. A death
// by signal counts as 128 plus the signal number, so SIGKILL, which is 9, gives 137.
INSTANTIATE_TEST_SUITE_P(
    Results, MailProcessorEnd,
    ::testing::Values(
        ProcessorEnd{"ExitsZero", "#!/bin/sh\nexit 0\n", fs::perms::owner_all, " ended", CLR_BLACK},
        ProcessorEnd{"ExitsThree", "#!/bin/sh\nexit 3\n", fs::perms::owner_all, " ended, RC=3",
                     CLR_RED},
        ProcessorEnd{"DoesNotExist", nullptr, fs::perms::none, " ended, RC=127", CLR_RED},
        ProcessorEnd{"IsNotExecutable", "#!/bin/sh\nexit 0\n",
                     fs::perms::owner_read | fs::perms::owner_write, " ended, RC=126", CLR_RED},
        ProcessorEnd{"KilledBySignal", "#!/bin/sh\nkill -KILL $$\n", fs::perms::owner_all,
                     " ended, RC=137", CLR_RED}),
    [](const auto& info) { return std::string(info.param.pszCase); });

// A processor whose path has characters the shell would take for its own: each
// means itself, the file runs alone and without arguments, and nothing else runs.
struct ProcessorPath {
  const char* pszCase;
  const char* pszDirectory;  // inside the test directory
  const char* pszName;
};

class MailProcessorPath : public MailProcessorRun,
                          public ::testing::WithParamInterface<ProcessorPath> {};

TEST_P(MailProcessorPath, RunsThatFileAloneWithoutArguments) {
  const ProcessorPath& path = GetParam();
  fs::path record = dir.path / "ran.log";
  // Every script written here appends its own path and its argument count to the same record, so a
  // wrong file, a second run or a stray argument would show there.
  auto WriteProcessor = [&](const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\necho \"$0 $#\" >> '" << record.string() << "'\n";
    fs::permissions(file, fs::perms::owner_all);
  };
  // With "my node" and "toss.sh", a split at the blank would run the file "my" in the test
  // directory. With "bin" and "tos*", an expanded pattern would also match "toss.sh.orig". Both of
  // these exist as decoys.
  fs::path processorHere = dir.path / path.pszDirectory / path.pszName;
  WriteProcessor(processorHere);
  // What a pattern or a split at the blank would run instead.
  WriteProcessor(dir.path / path.pszDirectory / "toss.sh.orig");
  WriteProcessor(dir.path / "my");
  strMailProc = processorHere.string();
  // Assigning a longer path may move the string's buffer, so the pointer set in SetUp has to be
  // taken again.
  RunState.pszMailProc = strMailProc.data();

  std::thread launcher = StartLauncher();
  std::vector<LoggedLine> lines =
      TakeLoggedLinesUntil([](const LoggedLine& line) { return line.strText == "returned"; });
  launcher.join();

  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"Starting " + strMailProc,
                                                    strMailProc + " ended", "returned"}));
  std::ifstream in(record);
  std::string strRan((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Exactly one line is expected: the path with its special characters unchanged, and 0 for the
  // argument count.
  EXPECT_EQ(strRan, strMailProc + " 0\n");
}

// The directory with quotes has both kinds in its name, so wrapping the path in either kind alone
// would not hold it together. "$HOME" is a literal directory name here and must not be expanded.
INSTANTIATE_TEST_SUITE_P(
    Paths, MailProcessorPath,
    ::testing::Values(ProcessorPath{"BlankInTheDirectory", "my node", "toss.sh"},
                      ProcessorPath{"DollarInTheDirectory", "$HOME", "toss.sh"},
                      ProcessorPath{"QuotesInTheDirectory", "it's \"q\"", "toss.sh"},
                      ProcessorPath{"StarInTheName", "bin", "tos*"},
                      ProcessorPath{"EveryOneTogether", "my node $HOME 'q\" *", "toss.sh"}),
    [](const auto& info) { return std::string(info.param.pszCase); });
