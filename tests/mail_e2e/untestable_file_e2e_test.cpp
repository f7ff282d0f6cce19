// Run as a user who can neither take a lease on the mailer's files nor look into
// every process, tavro cannot tell a finished file from one still being received. It
// keeps the file where it is and says why, once.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

TEST(UntestableFile, IsKeptAndReportedOnceInRedWithTheUserToRunAs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run tavro as another user";
  if (std::system("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups test -x " TAVRO_EXE
                  " -a -r " TAVRO_EXE) != 0)
    GTEST_SKIP() << "user nobody cannot run " TAVRO_EXE " where it lies";
  TestDirectory dir;
  SetUpMailDirectory(dir.path);
  for (const fs::path& path : {dir.path, dir.path / "inbound", dir.path / "hold"})
    fs::permissions(path, fs::perms::all);
  fs::permissions(dir.path / "toss.sh", fs::perms::owner_all | fs::perms::others_read |
                                            fs::perms::others_exec | fs::perms::group_read |
                                            fs::perms::group_exec);
  // The mailer (root here) has written and closed it.
  fs::path bundle = dir.path / "inbound" / "ROOTS.MO0";
  WriteTextFile(bundle, "a finished bundle of another user");
  fs::permissions(bundle, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);

  TavroRun run = StartTavroAsNobody(dir.path);
  std::string strReport =
      "Unable to test " + bundle.string() + ", RC=5; run TAVRO as the mailer's user";
  ASSERT_TRUE(WaitForLine(run, strReport, 1, 60)) << ReadTextFile(dir.path / "stderr.log");
  // Several more passes go by without a second report.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(StopTavro(run), 0);

  std::vector<std::string> lines = ActivityLines(run);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), strReport), 1);
  EXPECT_EQ(FindLine(lines, "New mail to process"), -1);
  EXPECT_EQ(ReadTextFile(bundle), "a finished bundle of another user");
}
