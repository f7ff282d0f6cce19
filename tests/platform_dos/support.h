// Real files, directories and second processes for the Control Program tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A fresh directory, removed with everything in it when the test ends.
class TempDir {
 public:
  // Under base, or the system's temporary directory when base is empty.
  explicit TempDir(const std::string& base = "");
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> List(const std::string& dir);

// A second process, started with posix_spawn; its standard input and output are
// pipes of the test.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();  // a child still running is killed
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // The next line of its output without the line feed; "" at its end.
  std::string ReadLine();
  // Everything it writes until its end.
  std::string ReadAll();
  void WriteLine(const std::string& line);
  // Sends sig (when non-zero) and waits for the end; the wait status.
  int Wait(int sig = 0);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// Whether the /proc scan, forced by the caller, is blind here: some process (the
// machine's init in a sandbox, say) cannot be looked into, so it calls every file busy.
bool ProcScanIsBlind();
// Runs the current test again in a PID namespace of its own with its own /proc,
// where every process can be looked into; its exit status (0: passed), -1 when that
// cannot be done here (it needs root and unshare), -2 when this is that rerun.
int RerunWithPrivateProc();

// Tests of the /proc scan run where it can see every process.
#define RUN_WHERE_PROC_SEES_ALL()                                                                \
  if (ProcScanIsBlind()) {                                                                       \
    int status = RerunWithPrivateProc();                                                         \
    if (status == -2) FAIL() << "the /proc scan is blind even with a /proc of its own";          \
    if (status < 0) GTEST_SKIP() << "the /proc scan is blind here and no namespace can be made"; \
    EXPECT_EQ(0, status) << "the test failed in a PID namespace of its own";                     \
    return;                                                                                      \
  }

// The emulator that runs these tests in a cross build; empty where they run natively.
std::string Emulator();
// Whether posix_spawn returns the error of a program that cannot be executed. Under
// qemu-user it does not: the emulator runs its vfork as a fork, and the failed exec
// is seen only as the child's exit status 127.
bool SpawnReportsFailedExec();
// The command line of the helper program built beside the tests, with its arguments;
// in a cross build it runs through the emulator.
std::vector<std::string> Helper(const std::vector<std::string>& args);
// A shell that holds path open through descriptor 3 ("<" to read, ">>" to write) and
// says "ready" once it does.
std::vector<std::string> HoldOpen(const std::string& path, const std::string& redirection);
