// The exclusive-open test per file, on the kernel's lease and on the /proc scan,
// with the processes of the machine and with some hundreds more running.
#include "bench/dos/measure.h"
#include "platform/dos.h"
#include "platform/dos/inuse.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

extern char** environ;

namespace {

constexpr int kFiles = 200;
constexpr int kExtraProcesses = 300;

int CountProcesses() {
  int n = 0;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] >= '1' && e->d_name[0] <= '9';
    closedir(d);
  }
  return n;
}

// Median seconds of one exclusive open and close, and how many opens said "free".
double TimeOpens(const std::vector<std::string>& files, bool procScan, int* free) {
  dos::ForceProcScan(procScan);
  std::vector<double> times;
  *free = 0;
  for (const auto& f : files) {
    HFILE hf;
    ULONG action;
    double t0 = Now();
    // A missing file fails the open instead of being created, and denying others both reading and
    // writing is what makes the open exclusive.
    APIRET rc = DosOpen(f.c_str(), &hf, &action, 0, FILE_NORMAL,
                        OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                        OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_FAIL_ON_ERROR,
                        nullptr);
    // The close falls inside the timed span. A refused open is timed as well, so the median only
    // means "free" as far as the count returned through free says so.
    if (rc == NO_ERROR) DosClose(hf);
    times.push_back(Now() - t0);
    *free += rc == NO_ERROR;
  }
  // The setting outlives the call that made it, so it is put back for whatever opens files next.
  dos::ForceProcScan(false);
  return Median(times);
}

void Rows(const std::vector<std::string>& files) {
  // Counted before either timing, so the row shows the processes that really run, even if some
  // sleepers failed to start.
  int processes = CountProcesses(), leaseFree, procFree;
  double lease = TimeOpens(files, false, &leaseFree);
  double proc = TimeOpens(files, true, &procFree);
  printf(
      "%4d processes   lease %8.1f us (%d/%d free)   /proc %8.1f us (%d/%d free)   ratio %6.1f\n",
      processes, lease * 1e6, leaseFree, kFiles, proc * 1e6, procFree, kFiles, proc / lease);
}

}  // namespace

void OpenBench(const std::string& data) {
  std::string dir = data + "/inbound";
  mkdir(dir.c_str(), 0755);
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    // The name brings its own slash to follow dir; the last file, i = 199, is /000000C7.MO0.
    snprintf(name, sizeof name, "/%08X.MO0", i);
    files.push_back(dir + name);
    MakeFile(files.back(), 4096);
  }
  Rows(files);
  std::vector<pid_t> sleepers;
  // The sleepers must outlast the second Rows call, or the row would time fewer processes than it
  // prints.
  const char* argv[] = {"sleep", "60", nullptr};
  for (int i = 0; i < kExtraProcesses; ++i) {
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
      sleepers.push_back(pid);
  }
  Rows(files);
  // All are killed before the first wait, so no wait lasts until a sleep ends. Waiting then reaps
  // them, since a killed child keeps its /proc entry until its parent has done so.
  for (pid_t pid : sleepers) kill(pid, SIGKILL);
  for (pid_t pid : sleepers) waitpid(pid, nullptr, 0);
  Shell("rm -rf '" + dir + "'");
}
