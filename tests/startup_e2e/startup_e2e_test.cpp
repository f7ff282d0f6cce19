// Start-up and shutdown of build/tavro without an X display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "spine_test_support.h"

namespace {

// Starts the program in the current directory, standard output and error into files.
pid_t StartTavro(const std::vector<const char*>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    FILE* pOut = std::freopen("stdout.txt", "w", stdout);
    FILE* pErr = std::freopen("stderr.txt", "w", stderr);
    if (!pOut || !pErr) _exit(127);
    unsetenv("DISPLAY");
    std::vector<char*> argv = {const_cast<char*>(TAVRO_EXECUTABLE)};
    for (const char* psz : args) argv.push_back(const_cast<char*>(psz));
    argv.push_back(nullptr);
    execv(TAVRO_EXECUTABLE, argv.data());
    _exit(127);
  }
  return pid;
}

int WaitForExitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct RefusalCase {
  const char* pszName;
  const char* pszConfig;  // null: no JOV.CFG at all
  std::vector<std::string> stderrLines;
};

class StartupRefusedTest : public testing::TestWithParam<RefusalCase> {
 protected:
  TempWorkDir dir_;
};

TEST_P(StartupRefusedTest, ShowsTheBoxesEndsWith255AndLeavesThePlacementAlone) {
  if (GetParam().pszConfig) WriteFileBytes("JOV.CFG", GetParam().pszConfig);
  const std::string placement(36, '\x07');
  WriteFileBytes("TAVRO.SWP", placement);

  EXPECT_EQ(WaitForExitStatus(StartTavro({})), 255);

  EXPECT_EQ(Lines(ReadFileBytes("stderr.txt")), GetParam().stderrLines);
  EXPECT_EQ(ReadFileBytes("stdout.txt"), "");
  EXPECT_EQ(ReadFileBytes("TAVRO.SWP"), placement);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, StartupRefusedTest,
    testing::Values(RefusalCase{"MissingConfig",
                                nullptr,
                                {"Configuration File Error: Error Opening Config File JOV.CFG"}},
                    RefusalCase{
                        "EmptyConfig",
                        "",
                        {"Configuration File Error: Inbound area not specified",
                         "Configuration File Error: Holding area and CreateNameList not specified",
                         "Configuration File Error: MailProc not specified"}}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(StartupTest, RunsUntilAskedToEndAndEndsWithStatus0) {
  TempWorkDir dir;
  std::filesystem::create_directory("in");
  std::filesystem::create_directory("hold");
  WriteFileBytes("toss.sh", "#!/bin/sh\nexit 0\n");
  WriteFileBytes("JOV.CFG", "Inbound in\nHold hold\nMailProc toss.sh\n");

  // The command line is ignored.
  pid_t pid = StartTavro({"--help", "JOV.CFG"});
  bool fWaiting = false;
  for (int i = 0; i < 600 && !fWaiting; i++) {
    fWaiting = ReadFileBytes("stdout.txt").find("Waiting for mail\n") != std::string::npos;
    if (!fWaiting) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGTERM);
  EXPECT_TRUE(fWaiting) << ReadFileBytes("stdout.txt");

  EXPECT_EQ(WaitForExitStatus(pid), 0);

  std::vector<std::string> lines = Lines(ReadFileBytes("stdout.txt"));
  ASSERT_GE(lines.size(), 2u);
  const std::regex timestamp("\\d\\d [A-Z][a-z][a-z] \\d\\d:\\d\\d:\\d\\d ");
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(timestamp.str() + "Ready"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(timestamp.str() + "Waiting for mail")))
      << lines[1];
  EXPECT_EQ(ReadFileBytes("stderr.txt"), "");
  EXPECT_EQ(std::filesystem::file_size("TAVRO.SWP"), 36u);
}

}  // namespace
