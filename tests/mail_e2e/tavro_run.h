// Runs the real tavro without a display in a directory of its own and reads its
// activity lines from standard output.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// A tavro that is still running when its TavroRun goes (a failed assertion ended the
// test early) is killed and reaped: a failing test leaves no tavro behind.
// Each run has an XDG_RUNTIME_DIR of its own, removed with it: the names of its queues
// are its own, and no other test (or tavro of the same user) beside it takes them.
struct TavroRun {
  std::filesystem::path dir;      // the working directory, with JOV.CFG
  std::filesystem::path runtime;  // its XDG_RUNTIME_DIR, unless the options named one
  pid_t pid = -1;

  TavroRun() = default;
  TavroRun(TavroRun&& other) noexcept;
  TavroRun& operator=(TavroRun&& other) noexcept;
  TavroRun(const TavroRun&) = delete;
  TavroRun& operator=(const TavroRun&) = delete;
  ~TavroRun();
};

// Makes dir/inbound, dir/hold (or hold, when given) and the processor dir/toss.sh, and
// a JOV.CFG (Invisible, NoAlarm) that names them. The processor notes each run and what it found in
// the holding directory in dir/runs.log, moves those files to dir/taken, and keeps running while
// the file dir/gate exists.
void SetUpMailDirectory(const std::filesystem::path& dir, const std::filesystem::path& hold = {});
// The lines of dir/runs.log: "run: " and the names the run found, each with a blank.
std::vector<std::string> ProcessorRuns(const std::filesystem::path& dir);

// Where tavro's standard output goes, and what its environment adds, when not as usual.
struct TavroOptions {
  int fdStdout = -1;                 // its standard output; -1: dir/stdout.log
  int fdStderr = -1;                 // its standard error; -1: dir/stderr.log
  std::vector<std::string> env;      // "NAME=value" set in the environment
  std::vector<std::string> args;     // its arguments
  std::vector<std::string> wrapper;  // a program and its arguments that tavro runs under
  bool fAsNobody = false;            // see StartTavroAsNobody
  std::filesystem::path exe;         // the program to start; empty: build/tavro
};

// Starts tavro in dir with DISPLAY unset, or kept when fOnDisplay; stdout and stderr go
// to dir/stdout.log and dir/stderr.log.
TavroRun StartTavro(const std::filesystem::path& dir, bool fOnDisplay = false,
                    const TavroOptions& options = {});
// The same as the unprivileged user nobody (the caller must be root): no lease on
// other users' files, and other users' processes hidden from it.
TavroRun StartTavroAsNobody(const std::filesystem::path& dir);
// Asks tavro to close, as a window manager's close would, and returns its exit status.
int StopTavro(TavroRun& run);
// Waits for tavro to end by itself; its exit status, or -1 when it is still running
// after the time limit. Every time limit here is a bound for a hang, made longer in a
// sanitizer's build.
int WaitForExit(TavroRun& run, int cSeconds);
// Whether tavro has ended (or was reaped); an ended one is left for WaitForExit.
bool HasEnded(const TavroRun& run);

// The lines of a file (its output, say), as they are.
std::vector<std::string> FileLines(const std::filesystem::path& file);
// The activity lines so far, without their timestamps.
std::vector<std::string> ActivityLines(const TavroRun& run);
// Polls (up to cSeconds) until the condition holds for the lines; false on timeout, or
// as soon as tavro has ended without them.
bool WaitForLines(const TavroRun& run,
                  const std::function<bool(const std::vector<std::string>&)>& fn,
                  int cSeconds = 120);
// Polls until the line has been logged cCount times.
bool WaitForLine(const TavroRun& run, const std::string& strLine, int cCount = 1,
                 int cSeconds = 120);
// Index of the first line equal to strLine from iFrom on, or -1.
int FindLine(const std::vector<std::string>& lines, const std::string& strLine, int iFrom = 0);
