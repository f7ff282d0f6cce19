// Session queue names with the real tavro: each instance takes a free name of its own,
// and with none left it refuses to start.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

static std::string QueueName(int iName) {
  char szName[18];
  std::snprintf(szName, sizeof szName, "\\QUEUES\\JOV%02X", iName);
  return szName;
}

// Names already held elsewhere count as taken too.
static void TakeQueueNames(int iFirst, int iEnd) {
  for (int iName = iFirst; iName < iEnd; iName++) {
    HQUEUE hq = 0;
    APIRET rc = DosCreateQueue(&hq, QUE_FIFO | QUE_CONVERT_ADDRESS, QueueName(iName).c_str());
    ASSERT_TRUE(rc == NO_ERROR || rc == ERROR_QUE_DUPLICATE) << QueueName(iName) << " RC=" << rc;
  }
}

TEST(SessionQueueNames, EachInstanceTakesTheNextFreeNameUntilNoneIsLeft) {
  // Only the last two names stay free, for two instances.
  TakeQueueNames(0, 254);

  TestDirectory first, second, third;
  TavroRun aRuns[2];
  const fs::path* apDirs[] = {&first.path, &second.path};
  for (int i = 0; i < 2; i++) {
    SetUpMailDirectory(*apDirs[i]);
    aRuns[i] = StartTavro(*apDirs[i]);
    ASSERT_TRUE(WaitForLine(aRuns[i], "Waiting for mail"));
  }
  // Both work: each one's processor end comes back on its own queue.
  for (int i = 0; i < 2; i++) {
    WriteTextFile(*apDirs[i] / "inbound" / "MAIL.PKT", "packet");
    EXPECT_TRUE(WaitForLine(aRuns[i], (*apDirs[i] / "toss.sh").string() + " ended"));
    EXPECT_EQ(ProcessorRuns(*apDirs[i]), std::vector<std::string>{"run: MAIL.PKT "});
  }

  SetUpMailDirectory(third.path);
  TavroRun refused = StartTavro(third.path);
  EXPECT_EQ(WaitForExit(refused, 120), 255);
  std::ifstream err(third.path / "stderr.log");
  std::string strErr((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_NE(
      strErr.find("Initialization error: Unable to create session notification queue, RC=332\n"),
      std::string::npos)
      << strErr;

  for (TavroRun& run : aRuns) EXPECT_EQ(StopTavro(run), 0);
}
