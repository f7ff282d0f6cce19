/*
 * Gives the benchmarks a clock, a median, a blocking shell call and a maker of test files. Shell
 * reports failure by its result, while MakeFile throws when it cannot create or write the file.
 */
#include "bench/dos/measure.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>

extern char** environ;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // An even count averages the two middle values: for four, those at 1 and 2. No values give 0.
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool Shell(const std::string& command) {
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return false;
  int status;
  // A signal can interrupt the wait, and status holds nothing usable until waitpid succeeds.
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void MakeFile(const std::string& path, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  uint64_t x = 0x9E3779B97F4A7C15ull ^ size ^ path.size();
  for (size_t done = 0; done < size;) {
    // x carries over from block to block, so the contents do not repeat every 1 MiB.
    for (auto& w : block) w = x = x * 6364136223846793005ull + 1442695040888963407ull;
    size_t n = std::min(size - done, block.size() * sizeof block[0]);
    if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("write");
    done += n;
  }
  fsync(fd);
  close(fd);
}
