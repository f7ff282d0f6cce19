// Start-up and shutdown of build/tavro without an X display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "spine_test_support.h"
#include "tests/mail_e2e/tavro_run.h"

namespace {

struct RefusalCase {
  const char* pszName;
  const char* pszConfig;  // null: no JOV.CFG at all
  std::vector<std::string> stderrLines;
  const char* pszLinkTo = nullptr;  // JOV.CFG is a link to this ("fifo": a FIFO of its own)
};

class StartupRefusedTest : public testing::TestWithParam<RefusalCase> {
 protected:
  TempWorkDir dir_;
};

TEST_P(StartupRefusedTest, ShowsTheBoxesEndsWith255AndLeavesThePlacementAlone) {
  if (GetParam().pszConfig) WriteFileBytes("JOV.CFG", GetParam().pszConfig);
  if (GetParam().pszLinkTo) {
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    std::filesystem::create_symlink(GetParam().pszLinkTo, "JOV.CFG");
  }
  const std::string placement(36, '\x07');
  WriteFileBytes("TAVRO.SWP", placement);

  TavroRun run = StartTavro(dir_.Path());
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(WaitForExit(run, 60), 255);

  EXPECT_EQ(FileLines("stderr.log"), GetParam().stderrLines);
  EXPECT_EQ(ReadFileBytes("stdout.log"), "");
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
                         "Configuration File Error: MailProc not specified"}},
                    // Each would match something as a pattern; none is there as written.
                    RefusalCase{"WildcardPathsAreLiteral",
                                "Inbound /tm*\nHold /us?\nMailProc /bin/s*\n",
                                {"Configuration File Error: Unable to locate \"/tm*\"",
                                 "Configuration File Error: Unable to locate \"/us?\"",
                                 "Configuration File Error: Unable to locate \"/bin/s*\""}},
                    RefusalCase{"ConfigIsAFifo",
                                nullptr,
                                {"Configuration File Error: Error Opening Config File JOV.CFG"},
                                "fifo"},
                    RefusalCase{"ConfigIsTheZeroDevice",
                                nullptr,
                                {"Configuration File Error: Error Opening Config File JOV.CFG"},
                                "/dev/zero"}),
    [](const auto& info) { return std::string(info.param.pszName); });

// Runs tavro in a fresh node directory until it waits for mail, ends it, and checks
// its lines and the placement file it leaves.
void RunUntilAskedToEnd(const std::string* pstrPlacement) {
  TempWorkDir dir;
  std::filesystem::create_directory("in");
  std::filesystem::create_directory("hold");
  WriteFileBytes("toss.sh", "#!/bin/sh\nexit 0\n");
  WriteFileBytes("JOV.CFG", "Inbound in\nHold hold\nMailProc toss.sh\n");
  if (pstrPlacement) WriteFileBytes("TAVRO.SWP", *pstrPlacement);

  TavroRun run = StartTavro(dir.Path());
  ASSERT_GT(run.pid, 0);
  EXPECT_TRUE(WaitForLine(run, "Waiting for mail")) << ReadFileBytes("stdout.log");
  // Past the start-up panel's second and a half: without a display it adds nothing.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(StopTavro(run), 0);

  std::vector<std::string> lines = FileLines("stdout.log");
  ASSERT_EQ(lines.size(), 3u);
  const std::string timestamp = "\\d\\d [A-Z][a-z][a-z] \\d\\d:\\d\\d:\\d\\d ";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(timestamp + "Ready"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(timestamp + "Waiting for mail"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(timestamp + "TAVRO ended"))) << lines[2];
  EXPECT_EQ(ReadFileBytes("stderr.log"), "");
  std::string strPlacement = ReadFileBytes("TAVRO.SWP");
  ASSERT_EQ(strPlacement.size(), 36u);
  EXPECT_TRUE(strPlacement[0] & 0x08) << "SWP_SHOW written back";
}

TEST(StartupTest, RunsUntilAskedToEndAndEndsWithStatus0) {
  RunUntilAskedToEnd(nullptr);
}

// As a damaged disk may leave it: no SWP_SHOW, no rectangle.
TEST(StartupTest, ZeroedPlacementFileSilencesNoLine) {
  const std::string strZeroed(36, '\0');
  RunUntilAskedToEnd(&strZeroed);
}

}  // namespace
