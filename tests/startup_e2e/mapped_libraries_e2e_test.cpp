// What the real tavro has mapped once it is ready without a display: the display
// module and libsystemd are loaded only when they are used, so a headless node carries
// nothing of X, fontconfig, freetype or systemd.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "spine_test_support.h"
#include "tests/mail_e2e/tavro_run.h"

namespace {

TEST(StartupTest, StartWithoutDisplayMapsNoLibraryOfXNorOfSystemd) {
  TempWorkDir dir;
  std::filesystem::create_directory("in");
  std::filesystem::create_directory("hold");
  WriteFileBytes("toss.sh", "#!/bin/sh\nexit 0\n");
  WriteFileBytes("JOV.CFG", "Inbound in\nHold hold\nMailProc toss.sh\n");
  TavroOptions options;
  // As a start outside the service manager and the journal, whatever runs the test.
  options.env = {"NOTIFY_SOCKET=", "JOURNAL_STREAM="};

  TavroRun run = StartTavro(dir.Path(), false, options);
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(WaitForLine(run, "Ready")) << ReadFileBytes("stdout.log");
  const std::string maps = ReadFileBytes("/proc/" + std::to_string(run.pid) + "/maps");
  ASSERT_NE(maps.find("libc.so"), std::string::npos) << maps;
  for (const char* pszLibrary :
       {"tavro-x11.so", "libX11", "libxcb", "libXft", "libfontconfig", "libfreetype", "libsystemd"})
    EXPECT_EQ(maps.find(pszLibrary), std::string::npos) << pszLibrary << " is mapped:\n" << maps;
  EXPECT_EQ(StopTavro(run), 0);
}

}  // namespace
