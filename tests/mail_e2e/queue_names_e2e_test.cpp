// Session queue names with the real tavro: each instance takes a free name of its own,
// with none left it refuses to start, and no other user can take its names.
#include <fcntl.h>
#include <grp.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <cstring>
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
  // The names of a runtime directory that this test and its instances share, and no
  // other test: only the last two stay free, for two instances.
  TestDirectory runtime;
  chmod(runtime.path.c_str(), 0700);
  ASSERT_EQ(0, setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1));
  TakeQueueNames(0, 254);
  TavroOptions options;
  options.env = {"XDG_RUNTIME_DIR=" + runtime.path.string()};

  TestDirectory first, second, third;
  TavroRun aRuns[2];
  const fs::path* apDirs[] = {&first.path, &second.path};
  for (int i = 0; i < 2; i++) {
    SetUpMailDirectory(*apDirs[i]);
    aRuns[i] = StartTavro(*apDirs[i], false, options);
    // Ready only once it holds a queue name.
    ASSERT_TRUE(WaitForLine(aRuns[i], "Ready")) << ReadTextFile(*apDirs[i] / "stderr.log");
  }
  // Both work: each one's processor end comes back on its own queue.
  for (int i = 0; i < 2; i++) {
    WriteTextFile(*apDirs[i] / "inbound" / "MAIL.PKT", "packet");
    EXPECT_TRUE(WaitForLine(aRuns[i], (*apDirs[i] / "toss.sh").string() + " ended"));
    EXPECT_EQ(ProcessorRuns(*apDirs[i]), std::vector<std::string>{"run: MAIL.PKT "});
  }

  SetUpMailDirectory(third.path);
  TavroRun refused = StartTavro(third.path, false, options);
  EXPECT_EQ(WaitForExit(refused, 120), 255);
  std::ifstream err(third.path / "stderr.log");
  std::string strErr((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_NE(
      strErr.find("Initialization error: Unable to create session notification queue, RC=332\n"),
      std::string::npos)
      << strErr;

  for (TavroRun& run : aRuns) EXPECT_EQ(StopTavro(run), 0);
}

// The user nobody takes every name it can that could stand for this user's queues:
// all 256 in the abstract socket namespace, and in a shared temporary directory the
// directory of this user's names with a file for each. It holds them until killed.
static pid_t HoldNamesAsNobody(const fs::path& tmp) {
  std::vector<std::string> abstractNames, files;
  std::string strDir = (tmp / ("tavro-" + std::to_string(geteuid()))).string();
  for (int iName = 0; iName < 256; iName++) {
    abstractNames.push_back("tavro/queue/" + std::to_string(geteuid()) + "/" + QueueName(iName));
    files.push_back(strDir + "/queue." + QueueName(iName).substr(8));
  }
  int afdReady[2];
  if (pipe(afdReady) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(afdReady[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      _exit(1);
    for (const std::string& strName : abstractNames) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path + 1, strName.data(), strName.size());
      int s = socket(AF_UNIX, SOCK_DGRAM, 0);
      bind(s, reinterpret_cast<sockaddr*>(&addr),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + strName.size()));
    }
    mkdir(strDir.c_str(), 0777);
    chmod(strDir.c_str(), 0777);
    for (const std::string& strFile : files) close(open(strFile.c_str(), O_CREAT | O_RDWR, 0666));
    if (write(afdReady[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(afdReady[1]);
  char ch;
  bool fReady = read(afdReady[0], &ch, 1) == 1;
  close(afdReady[0]);
  if (!fReady) waitpid(pid, nullptr, 0);
  return fReady ? pid : -1;
}

TEST(SessionQueueNames, AnotherUserHoldingEveryNameItCanTakeDoesNotKeepTavroFromStarting) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as the user nobody";
  // A temporary directory every user may write, as /tmp, in place of /tmp.
  TestDirectory shared;
  fs::path tmp = shared.path / "tmp";
  fs::create_directory(tmp);
  chmod(shared.path.c_str(), 0755);
  chmod(tmp.c_str(), 01777);
  pid_t pidNobody = HoldNamesAsNobody(tmp);
  ASSERT_GT(pidNobody, 0) << "the user nobody could not take the names";

  TestDirectory dir;
  SetUpMailDirectory(dir.path);
  TavroOptions options;
  options.env = {"TMPDIR=" + tmp.string(), "XDG_RUNTIME_DIR="};
  TavroRun run = StartTavro(dir.path, false, options);
  bool fWaiting = WaitForLine(run, "Waiting for mail", 1, 30);
  EXPECT_TRUE(fWaiting) << ReadTextFile(dir.path / "stderr.log");
  if (fWaiting) {
    WriteTextFile(dir.path / "inbound" / "MAIL.PKT", "packet");
    EXPECT_TRUE(WaitForLine(run, (dir.path / "toss.sh").string() + " ended", 1, 60));
  }
  StopTavro(run);
  kill(pidNobody, SIGKILL);
  waitpid(pidNobody, nullptr, 0);
}
