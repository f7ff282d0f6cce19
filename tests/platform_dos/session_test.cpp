// Sessions: real programs and shell scripts started as children, their ends
// reported on a termination queue.
#include "platform/dos.h"
#include "tests/platform_dos/support.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

namespace {

class DosSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NO_ERROR, DosCreateQueue(&created_, QUE_FIFO | QUE_CONVERT_ADDRESS, queue_.c_str()));
    ASSERT_EQ(NO_ERROR, DosOpenQueue(nullptr, &hq_, queue_.c_str()));
  }
  void TearDown() override { DosCloseQueue(created_); }

  // Starts a related child with our queue as its termination queue.
  APIRET Start(const char* program, const std::string& inputs, USHORT control, PID* pid = nullptr) {
    STARTDATA sd{};
    sd.Length = 60;
    sd.Related = SSF_RELATED_CHILD;
    sd.FgBg = SSF_FGBG_BACK;
    sd.PgmTitle = const_cast<PSZ>("JOV Mail Processing");
    sd.PgmName = const_cast<PSZ>(program);
    sd.PgmInputs = reinterpret_cast<PBYTE>(const_cast<char*>(inputs.c_str()));
    sd.TermQ = reinterpret_cast<PBYTE>(const_cast<char*>(queue_.c_str()));
    sd.PgmControl = control;
    sd.ObjectBuffer = failed_;
    sd.ObjectBuffLen = sizeof failed_;
    PID ignored;
    return DosStartSession(&sd, &id_, pid ? pid : &ignored);
  }
  // The next termination element: {session id, result code}.
  SESSIONTERMINATION NextEnd() {
    REQUESTDATA request;
    ULONG cb = 0;
    PVOID data = nullptr;
    BYTE priority;
    SESSIONTERMINATION end{};
    EXPECT_EQ(NO_ERROR, DosReadQueue(hq_, &request, &cb, &data, 0, DCWW_WAIT, &priority, 0));
    EXPECT_EQ(sizeof end, cb);
    memcpy(&end, data, sizeof end);
    EXPECT_EQ(NO_ERROR, DosFreeMem(data));
    return end;
  }

  TempDir dir_;
  std::string queue_ = "\\QUEUES\\S" + std::to_string(getpid());
  HQUEUE created_ = 0, hq_ = 0;
  ULONG id_ = 0;
  char failed_[100] = {};
};

TEST_F(DosSession, EndsAreReportedWithTheirCode) {
  const std::string script = dir_ / "toss.sh";
  WriteFile(script, "#!/bin/sh\necho tossing >\"$(dirname \"$0\")/ran\"\nexit 42\n");
  chmod(script.c_str(), 0755);
  struct Case {
    const char* name;
    const char* program;
    std::string inputs;
    USHORT code;
  } cases[] = {
      {"command processor", "CMD.EXE", "/C exit 3", 3},
      {"script through the command processor", "CMD.EXE", "/c " + script, 42},
      {"script run itself", script.c_str(), "", 42},
      {"program with arguments", "sh", "-c \"exit $#\" x a \"b c\"", 2},
      {"killed by a signal", "CMD.EXE", "/C kill -TERM $$", 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    id_ = 0;
    ASSERT_EQ(NO_ERROR, Start(c.program, c.inputs, SSF_CONTROL_MAXIMIZE | SSF_CONTROL_INVISIBLE));
    EXPECT_NE(0u, id_);
    EXPECT_LE(id_, 0xFFFFu);
    SESSIONTERMINATION end = NextEnd();
    EXPECT_EQ(id_, end.idSession);
    EXPECT_EQ(c.code, end.usResultCode);
  }
  EXPECT_EQ("tossing\n", ReadFile(dir_ / "ran"));
}

// The child has standard input from /dev/null, no descriptor of ours, no blocked
// or ignored signal and a session of its own; killing it reports 128 + 9.
TEST_F(DosSession, ChildStartsClean) {
  int leaky = open("/dev/zero", O_RDONLY);  // not close-on-exec: the layer must not pass it on
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  signal(SIGPIPE, SIG_IGN);
  PID pid = 0;
  ASSERT_EQ(NO_ERROR, Start("CMD.EXE", "/C exec sleep 60", SSF_CONTROL_INVISIBLE, &pid));
  std::string proc = "/proc/" + std::to_string(pid);
  while (ReadFile(proc + "/comm") != "sleep\n") DosSleep(5);  // the shell has become sleep
  // Just after its exec, sleep itself may hold its locale files open for a while (long
  // under an emulator on a busy machine): beyond 0, 1 and 2 it holds no file of ours.
  std::set<std::pair<dev_t, ino_t>> ours;
  for (const std::string& fd : List("/proc/self/fd")) {
    struct stat st;
    if (stat(("/proc/self/fd/" + fd).c_str(), &st) == 0) ours.insert({st.st_dev, st.st_ino});
  }
  for (const std::string& fd : List(proc + "/fd")) {
    struct stat st;
    if (fd == "0" || fd == "1" || fd == "2" || stat((proc + "/fd/" + fd).c_str(), &st) != 0)
      continue;
    EXPECT_EQ(0u, ours.count({st.st_dev, st.st_ino})) << "descriptor " << fd << " is ours";
  }
  char target[256] = {};
  EXPECT_GT(readlink((proc + "/fd/0").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ("/dev/null", target);
  std::string status = ReadFile(proc + "/status");
  EXPECT_NE(std::string::npos, status.find("SigBlk:\t0000000000000000")) << status;
  EXPECT_EQ(pid, static_cast<PID>(getsid(static_cast<pid_t>(pid))));
  kill(static_cast<pid_t>(pid), SIGKILL);
  SESSIONTERMINATION end = NextEnd();
  EXPECT_EQ(id_, end.idSession);
  EXPECT_EQ(128 + SIGKILL, end.usResultCode);
  close(leaky);
  pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
  if (!Emulator().empty())
    GTEST_SKIP() << "the ignored signals are not checked under " << Emulator()
                 << ", which moves posix_spawn's own two signals to other host signals";
  // glibc's posix_spawn leaves only its own two signals (32 and 33) ignored.
  EXPECT_NE(std::string::npos, status.find("SigIgn:\t0000000180000000")) << status;
}

TEST_F(DosSession, WithoutADisplayOutputGoesToOurStandardError) {
  unsetenv("DISPLAY");
  PID pid = 0;
  ASSERT_EQ(NO_ERROR, Start("CMD.EXE", "/C exec sleep 60", SSF_CONTROL_MAXIMIZE, &pid));
  std::string proc = "/proc/" + std::to_string(pid);
  while (ReadFile(proc + "/comm") != "sleep\n") DosSleep(5);
  struct stat ours, theirs;
  ASSERT_EQ(0, fstat(2, &ours));
  ASSERT_EQ(0, stat((proc + "/fd/1").c_str(), &theirs));
  EXPECT_EQ(ours.st_ino, theirs.st_ino);
  kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_EQ(128 + SIGKILL, NextEnd().usResultCode);
}

TEST_F(DosSession, ProgramThatCannotStart) {
  if (!SpawnReportsFailedExec())
    GTEST_SKIP() << "posix_spawn does not report a failed exec here (under qemu-user its "
                    "vfork is a fork): a program that cannot start is seen only as its end, RC=127";
  EXPECT_NE(NO_ERROR, Start("/nonexistent/toss", "", SSF_CONTROL_INVISIBLE));
  EXPECT_EQ(0u, id_);
  EXPECT_STREQ("/nonexistent/toss", failed_);
  const std::string plain = dir_ / "not-executable";
  WriteFile(plain, "exit 0\n");
  EXPECT_NE(NO_ERROR, Start(plain.c_str(), "", SSF_CONTROL_INVISIBLE));
  EXPECT_EQ(0u, id_);
  // A session that did start reports its end, and no element came before it.
  ASSERT_EQ(NO_ERROR, Start("CMD.EXE", "/C exit 9", SSF_CONTROL_INVISIBLE));
  SESSIONTERMINATION end = NextEnd();
  EXPECT_EQ(id_, end.idSession);
  EXPECT_EQ(9, end.usResultCode);
}

TEST_F(DosSession, UnknownTerminationQueueStartsNothing) {
  queue_ = "\\QUEUES\\NOBODY" + std::to_string(getpid());
  const std::string marker = dir_ / "started";
  EXPECT_EQ(ERROR_QUE_NAME_NOT_EXIST,
            Start("CMD.EXE", "/C touch " + marker, SSF_CONTROL_INVISIBLE));
  EXPECT_EQ(0u, id_);
  DosSleep(200);
  EXPECT_FALSE(Exists(marker));
}

TEST(DosSessionLife, SessionOutlivesTheProgram) {
  Child parent(Helper({"session-then-exit"}));
  pid_t session = atoi(parent.ReadLine().c_str());
  ASSERT_GT(session, 0);
  int status = parent.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(0, kill(session, 0));  // still running after its starter ended
  kill(session, SIGKILL);
}

// With a display, the session runs in an xterm titled as asked; the status of the
// program inside is the one reported.
TEST_F(DosSession, TerminalWindowOnADisplay) {
  if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xterm", X_OK) != 0)
    GTEST_SKIP() << "needs Xvfb and xterm";
  Child xvfb({"/bin/sh", "-c",
              "exec /usr/bin/Xvfb -displayfd 1 -nolisten tcp -screen 0 800x600x24 2>/dev/null"});
  std::string display = xvfb.ReadLine();
  ASSERT_FALSE(display.empty());
  setenv("DISPLAY", (":" + display).c_str(), 1);
  PID pid = 0;
  ASSERT_EQ(NO_ERROR, Start("CMD.EXE", "/C sleep 1; exit 5", SSF_CONTROL_MAXIMIZE, &pid));
  // Filled in by the exec a moment after the spawn returns; until then it may be empty
  // or, where the spawn is a fork (under an emulator), this test program's own.
  std::string cmdline;
  for (int i = 0; i < 2000; i++) {
    cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (!cmdline.empty() && cmdline.find(program_invocation_short_name) == std::string::npos) break;
    DosSleep(5);
  }
  for (char& c : cmdline)
    if (c == '\0') c = ' ';
  EXPECT_NE(std::string::npos, cmdline.find("xterm -T JOV Mail Processing")) << cmdline;
  EXPECT_NE(std::string::npos, cmdline.find("-maximized")) << cmdline;
  SESSIONTERMINATION end = NextEnd();
  EXPECT_EQ(id_, end.idSession);
  EXPECT_EQ(5, end.usResultCode);
  unsetenv("DISPLAY");
}

}  // namespace
