#include "mail/launcher.h"

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_files.h"

TEST(ProcessorStartData, RunsMailProcThroughTheCommandProcessorAsBackgroundChild) {
  struct InvisibleCase {
    ULONG fInvisible;
    USHORT usPgmControl;
  };
  const InvisibleCase aCases[] = {{0, SSF_CONTROL_MAXIMIZE},
                                  {1, SSF_CONTROL_MAXIMIZE | SSF_CONTROL_INVISIBLE}};
  for (const InvisibleCase& c : aCases) {
    MonitorState state{};
    char szMailProc[] = "C:\\MAIL\\TOSS.CMD";
    state.pszMailProc = szMailProc;
    state.fInvisible = c.fInvisible;
    std::strcpy(state.szQueueName, "\\QUEUES\\JOV01");
    STARTDATA sd;
    std::memset(&sd, 0xA5, sizeof sd);
    char szInputs[CCHMAXPGMINPUTS];
    char szObjectBuffer[CBOBJECTBUFFER];

    FillProcessorStartData(&sd, &state, szInputs, szObjectBuffer);

    EXPECT_EQ(sd.Length, sizeof(STARTDATA));
    EXPECT_EQ(sd.Related, SSF_RELATED_CHILD);
    EXPECT_EQ(sd.FgBg, SSF_FGBG_BACK);
    EXPECT_EQ(sd.TraceOpt, SSF_TRACEOPT_NONE);
    EXPECT_STREQ(sd.PgmTitle, "JOV Mail Processing");
    EXPECT_STREQ(sd.PgmName, "CMD.EXE");
    EXPECT_STREQ(reinterpret_cast<char*>(sd.PgmInputs), "/C 'C:\\MAIL\\TOSS.CMD'");
    EXPECT_EQ(reinterpret_cast<char*>(sd.TermQ), state.szQueueName);
    EXPECT_EQ(sd.Environment, nullptr);
    EXPECT_EQ(sd.InheritOpt, SSF_INHERTOPT_SHELL);
    EXPECT_EQ(sd.SessionType, SSF_TYPE_DEFAULT);
    EXPECT_EQ(sd.IconFile, nullptr);
    EXPECT_EQ(sd.PgmHandle, 0u);
    EXPECT_EQ(sd.PgmControl, c.usPgmControl);
    EXPECT_EQ(sd.InitXPos | sd.InitYPos | sd.InitXSize | sd.InitYSize | sd.Reserved, 0);
    EXPECT_EQ(sd.ObjectBuffer, szObjectBuffer);
    EXPECT_EQ(sd.ObjectBuffLen, static_cast<ULONG>(CBOBJECTBUFFER));
  }
}

// The command line that the start record gives the command processor for a MailProc.
static std::string ProcessorInputs(std::string strMailProc) {
  MonitorState state{};
  state.pszMailProc = strMailProc.data();
  STARTDATA sd;
  char szInputs[CCHMAXPGMINPUTS];
  char szObjectBuffer[CBOBJECTBUFFER];
  FillProcessorStartData(&sd, &state, szInputs, szObjectBuffer);
  return reinterpret_cast<char*>(sd.PgmInputs);
}

// Quotes take the most room: each becomes four characters.
TEST(ProcessorStartData, TakesTheLongestValueAConfigurationLineCanHoldQuoted) {
  std::string strQuoted = "'/srv/ftn/";
  for (int i = 0; i < 254 - 9; i++) strQuoted += "'\\''";
  EXPECT_EQ(ProcessorInputs("/srv/ftn/" + std::string(254 - 9, '\'')), "/C " + strQuoted + "'");
}

// The command processor of old looked in the current directory first; /bin/sh -c does
// not, so a bare name of a file here is given with its directory.
TEST(ProcessorStartData, RunsABareNameFromTheCurrentDirectoryWhenItIsThere) {
  struct PathCase {
    const char* pszMailProc;
    const char* pszInputs;
  };
  const PathCase aCases[] = {
      {"toss.sh", "/C './toss.sh'"},        // a file here
      {"tossdir", "/C 'tossdir'"},          // a directory here is no processor
      {"crashmail", "/C 'crashmail'"},      // not here: the shell looks in PATH
      {"bin/toss.sh", "/C 'bin/toss.sh'"},  // a directory given: as written
  };
  TestDirectory dir;
  WriteTextFile(dir.path / "toss.sh", "#!/bin/sh\n");
  std::filesystem::create_directory(dir.path / "tossdir");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  for (const PathCase& c : aCases) EXPECT_EQ(ProcessorInputs(c.pszMailProc), c.pszInputs);
  std::filesystem::current_path(before);
}
