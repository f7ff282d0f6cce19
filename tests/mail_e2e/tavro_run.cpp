#include "tests/mail_e2e/tavro_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

void WriteJovCfg(const fs::path& dir, const std::vector<std::string>& lines) {
  std::ofstream out(dir / "JOV.CFG");
  for (const std::string& line : lines) out << line << '\n';
}

void WriteScript(const fs::path& path, const std::string& strBody) {
  std::ofstream(path) << "#!/bin/sh\n" << strBody;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

TavroRun StartTavro(const fs::path& dir) {
  TavroRun run;
  run.dir = dir;
  std::vector<char*> env;
  for (char** ppsz = environ; *ppsz != nullptr; ppsz++) {
    if (std::strncmp(*ppsz, "DISPLAY=", 8) != 0) env.push_back(*ppsz);
  }
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "stdout.log",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "stderr.log",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char szExe[] = TAVRO_EXE;
  char* argv[] = {szExe, nullptr};
  if (posix_spawn(&run.pid, szExe, &actions, nullptr, argv, env.data()) != 0) run.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

int WaitForExit(TavroRun& run, int cSeconds) {
  for (int i = 0; i < cSeconds * 10; i++) {
    int iStatus = 0;
    if (waitpid(run.pid, &iStatus, WNOHANG) == run.pid) {
      run.pid = -1;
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
  if (iStatus < 0) {
    kill(run.pid, SIGKILL);
    waitpid(run.pid, nullptr, 0);
    run.pid = -1;
  }
  return iStatus;
}

std::vector<std::string> ActivityLines(const TavroRun& run) {
  std::vector<std::string> lines;
  std::ifstream in(run.dir / "stdout.log");
  std::string line;
  // "dd Mon hh:mm:ss " before every message; a line still being written is left for later.
  while (std::getline(in, line) && !in.eof()) {
    if (line.size() >= 16) lines.push_back(line.substr(16));
  }
  return lines;
}

bool WaitForLines(const TavroRun& run,
                  const std::function<bool(const std::vector<std::string>&)>& fn, int cSeconds) {
  for (int i = 0; i < cSeconds * 10; i++) {
    if (fn(ActivityLines(run))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool WaitForLine(const TavroRun& run, const std::string& strLine, int cCount, int cSeconds) {
  return WaitForLines(
      run,
      [&](const std::vector<std::string>& lines) {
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
