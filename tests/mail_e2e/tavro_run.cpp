/*
 * Sets up a mail directory, starts the program under test as a child process there, and follows it
 * through its output files and exit status. StartTavro builds the command line and SpawnTavro the
 * environment and redirections; the resulting TavroRun owns the child and any runtime directory
 * made for it. The waiting functions poll every 100 ms, rereading the child's log from the start
 * each time. A pid of -1 means there is no child left to signal or reap, so whatever reaps the
 * child must also reset it.
 */
#include "tests/mail_e2e/tavro_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

// A sanitizer's build runs several times slower: a deadline only bounds a hang.
static int Scaled(int cSeconds) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  return 4 * cSeconds;
#else
  return cSeconds;
#endif
}

// The run is noted before the files move, so runs.log shows what hold contained at the start. With
// hold empty, mv fails quietly. The gate loop gives up after 1200 sleeps of 0.1 s, about two
// minutes, so a forgotten gate cannot keep the script alive for good.
static const char szProcessor[] = R"sh(#!/bin/sh
cd "$(dirname "$0")"
echo "run: $(ls hold | tr '\n' ' ')" >> runs.log
mkdir -p taken && mv hold/* taken/ 2>/dev/null
i=0
while [ -e gate ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done
)sh";

void SetUpMailDirectory(const fs::path& dir, const fs::path& holdDir) {
  const fs::path hold = holdDir.empty() ? dir / "hold" : holdDir;
  fs::create_directories(dir / "inbound");
  fs::create_directories(hold);
  // The processor takes its mail from dir/hold.
  if (hold != dir / "hold") fs::create_directory_symlink(hold, dir / "hold");
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // is made executable.
  std::ofstream(dir / "toss.sh") << szProcessor;
  fs::permissions(dir / "toss.sh", fs::perms::owner_all);
  std::ofstream(dir / "JOV.CFG") << "Inbound " << (dir / "inbound").string() << "\n"
                                 << "Hold " << hold.string() << "\n"
                                 << "MailProc " << (dir / "toss.sh").string() << "\n"
                                 << "Invisible\nNoAlarm\n";
}

std::vector<std::string> ProcessorRuns(const fs::path& dir) {
  std::vector<std::string> runs;
  std::ifstream in(dir / "runs.log");
  for (std::string line; std::getline(in, line);) runs.push_back(line);
  return runs;
}

// Whether the "NAME=value" string sets one of the names.
static bool Sets(const char* psz, const std::vector<std::string>& names) {
  // Names carry their "=", so the prefix test matches whole names: "DISPLAY=" matches "DISPLAY=:0"
  // but not "DISPLAY2=x".
  for (const std::string& name : names)
    if (std::strncmp(psz, name.c_str(), name.size()) == 0) return true;
  return false;
}

// A fresh XDG_RUNTIME_DIR, owned by the user tavro runs as.
static fs::path MakeRuntimeDirectory(bool fAsNobody) {
  std::string strDir = (fs::temp_directory_path() / "tavro-runtime.XXXXXX").string();
  // mkdtemp replaces the X's in strDir itself and makes the directory with mode 0700. That is why
  // another user needs the chown below to get in. An empty path reports failure to SpawnTavro.
  if (!mkdtemp(strDir.data())) return {};
  if (fAsNobody && chown(strDir.c_str(), 65534, 65534) != 0) {
    rmdir(strDir.c_str());
    return {};
  }
  return strDir;
}

// Runs argv (tavro, or a program that becomes tavro) in dir.
static TavroRun SpawnTavro(const fs::path& dir, std::vector<std::string> args, bool fOnDisplay,
                           const TavroOptions& options) {
  TavroRun run;
  run.dir = dir;
  // What the options set, each name once; the display unless asked for.
  std::vector<std::string> names;
  // "TMPDIR=/x" becomes "TMPDIR=", the form Sets expects.
  for (const std::string& str : options.env) names.push_back(str.substr(0, str.find('=') + 1));
  std::vector<std::string> added = options.env;
  if (!Sets("XDG_RUNTIME_DIR=", names)) {
    run.runtime = MakeRuntimeDirectory(options.fAsNobody);
    // The run goes back with pid -1, as after a failed spawn.
    if (run.runtime.empty()) return run;
    added.push_back("XDG_RUNTIME_DIR=" + run.runtime.string());
    names.push_back("XDG_RUNTIME_DIR=");
  }
  if (!fOnDisplay) names.push_back("DISPLAY=");
  std::vector<char*> env;
  for (char** ppsz = environ; *ppsz != nullptr; ppsz++) {
    if (!Sets(*ppsz, names)) env.push_back(*ppsz);
  }
  // env holds pointers into added and environ, so added must not change from here until the spawn.
  for (std::string& str : added) env.push_back(str.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order added: the directory change comes first so that the relative log
  // names below land in dir.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.fdStdout >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.fdStdout, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "stdout.log",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (options.fdStderr >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.fdStderr, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "stderr.log",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // Must come before argv is filled, since inserting may move the strings it points to.
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) run.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// Kills and reaps a tavro still running, and removes its runtime directory.
static void EndRun(pid_t& pid, fs::path& runtime) {
  // The guard matters: kill with pid -1 would signal every process the user may reach. The child
  // is reaped before its runtime directory is removed, so it can no longer write there.
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  if (!runtime.empty()) {
    std::error_code ec;
    // The error_code overload reports failure without throwing, as the destructor and the noexcept
    // move assignment need.
    fs::remove_all(runtime, ec);
    runtime.clear();
  }
}

TavroRun::TavroRun(TavroRun&& other) noexcept
    : dir(std::move(other.dir)), runtime(std::move(other.runtime)), pid(other.pid) {
  // A moved-from path has no guaranteed value; clearing it keeps the other object's destructor
  // from deleting the directory this one now owns.
  other.runtime.clear();
  other.pid = -1;
}

TavroRun& TavroRun::operator=(TavroRun&& other) noexcept {
  if (this != &other) {
    // Ends the run held so far, whose pid and directory would otherwise be lost on overwriting.
    EndRun(pid, runtime);
    dir = std::move(other.dir);
    runtime = std::move(other.runtime);
    pid = other.pid;
    other.runtime.clear();
    other.pid = -1;
  }
  return *this;
}

TavroRun::~TavroRun() {
  EndRun(pid, runtime);
}

TavroRun StartTavro(const fs::path& dir, bool fOnDisplay, const TavroOptions& options) {
  std::vector<std::string> args =
      options.fAsNobody ? std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534",
                                                   "--regid=65534", "--clear-groups"}
                        : options.wrapper;
  // An empty emulator string adds nothing. The order is setpriv or the wrapper, then the emulator,
  // then the program, each receiving the rest as its arguments.
  if (*TAVRO_TEST_EMULATOR) args.push_back(TAVRO_TEST_EMULATOR);
  args.push_back(options.exe.empty() ? TAVRO_EXE : options.exe.string());
  return SpawnTavro(dir, args, fOnDisplay, options);
}

TavroRun StartTavroAsNobody(const fs::path& dir) {
  TavroOptions options;
  options.fAsNobody = true;
  return StartTavro(dir, false, options);
}

int WaitForExit(TavroRun& run, int cSeconds) {
  for (int i = 0; i < Scaled(cSeconds) * 10; i++) {
    int iStatus = 0;
    if (waitpid(run.pid, &iStatus, WNOHANG) == run.pid) {
      run.pid = -1;
      // A death by signal gives 128 plus its number, so SIGKILL (9) gives 137.
      return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

int StopTavro(TavroRun& run) {
  if (run.pid <= 0) return -1;
  kill(run.pid, SIGTERM);
  int iStatus = WaitForExit(run, 120);
  // On a timeout WaitForExit leaves pid set, so the child can still be killed here; the caller
  // gets -1.
  if (iStatus < 0) {
    kill(run.pid, SIGKILL);
    waitpid(run.pid, nullptr, 0);
    run.pid = -1;
  }
  return iStatus;
}

std::vector<std::string> FileLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> ActivityLines(const TavroRun& run) {
  std::vector<std::string> lines;
  std::ifstream in(run.dir / "stdout.log");
  std::string line;
  // "dd Mon hh:mm:ss " before every message; a line still being written is left for later.
  while (std::getline(in, line) && !in.eof()) {
    // The timestamp takes 2+1+3+1+8+1 = 16 characters; shorter lines are dropped.
    if (line.size() >= 16) lines.push_back(line.substr(16));
  }
  return lines;
}

bool HasEnded(const TavroRun& run) {
  if (run.pid <= 0) return true;
  siginfo_t info{};
  // WNOWAIT leaves the exit status to be collected later. With WNOHANG, waitid also returns 0
  // while the child runs, leaving si_pid 0, hence the second test.
  return waitid(P_PID, run.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == run.pid;
}

bool WaitForLines(const TavroRun& run,
                  const std::function<bool(const std::vector<std::string>&)>& fn, int cSeconds) {
  for (int i = 0; i < Scaled(cSeconds) * 10; i++) {
    // Asked before the lines are read: once it has ended, they are all there will be.
    bool fEnded = HasEnded(run);
    if (fn(ActivityLines(run))) return true;
    if (fEnded) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool WaitForLine(const TavroRun& run, const std::string& strLine, int cCount, int cSeconds) {
  return WaitForLines(
      run,
      [&](const std::vector<std::string>& lines) {
        // Counts whole-line matches since the log began, so waiting for a second occurrence takes
        // a cCount of 2.
        return std::count(lines.begin(), lines.end(), strLine) >= cCount;
      },
      cSeconds);
}

int FindLine(const std::vector<std::string>& lines, const std::string& strLine, int iFrom) {
  for (int i = std::max(iFrom, 0); i < static_cast<int>(lines.size()); i++) {
    if (lines[i] == strLine) return i;
  }
  return -1;
}
