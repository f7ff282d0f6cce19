/*
 * Builds the directory tree, shell processor and configuration a fault test runs on, and supplies
 * the waits, child processes and directory counts used to time a fault and judge its result. The
 * setup fills a FaultDirs, which the processor script and the hand-off check then take as their
 * only shared state. Waits for a copy or a claim match inotify events by hidden name prefix, while
 * slower conditions are polled. A shell's pid, returned by the spawn, goes back to the group kill,
 * which also reaps it.
 */
#include "tests/fault/fault_setup.h"

#include "tests/mail/inotify_wait.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

FaultDirs SetUpFaultDirectories(const fs::path& root, const fs::path& mailRoot,
                                const fs::path& holdRoot) {
  // With root /t, no mailRoot and holdRoot /h, the inbounds are /t/in1 and /t/in2, but hold is
  // /h/hold.
  fs::path base = mailRoot.empty() ? root : mailRoot;
  fs::path hold = (holdRoot.empty() ? base : holdRoot) / "hold";
  FaultDirs dirs{root, base / "in1", base / "in2", hold, base / "out", root / "toss.sh"};
  for (const fs::path& dir : {dirs.in1, dirs.in2, dirs.hold, dirs.out}) fs::create_directories(dir);
  WriteProcessor(dirs, "");
  std::ofstream(root / "JOV.CFG") << "Inbound " << dirs.in1.string() << "\n"
                                  << "Inbound " << dirs.in2.string() << "\n"
                                  << "Hold " << dirs.hold.string() << "\n"
                                  << "MailProc " << dirs.processor.string() << "\n"
                                  << "Invisible\nNoAlarm\n";
  return dirs;
}

fs::path OtherFileSystemThan(const fs::path& dir) {
  struct stat here, shm;
  // Equal device numbers mean one file system, where a rename would need no copy.
  if (stat(dir.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    return {};
  return "/dev/shm";
}

void WriteProcessor(const FaultDirs& dirs, const std::string& strBefore,
                    const std::string& strAfter) {
  fs::path temp = dirs.processor.string() + ".new";
  // Nanoseconds plus the shell's pid give each run its own directory. The glob skips dot names, so
  // a copy in progress stays in hold. In an empty hold the pattern stays literal and fails both
  // tests; -L lets dangling links through, which -e alone would miss.
  std::ofstream(temp) << "#!/bin/sh\n"
                      << strBefore << "\n"
                      << "run=\"" << dirs.out.string() << "/$(date +%s%N)-$$\"\n"
                      << "mkdir -p \"$run\" || exit 1\n"
                      << "for f in \"" << dirs.hold.string() << "\"/*; do\n"
                      << "  if [ -e \"$f\" ] || [ -L \"$f\" ]; then mv -- \"$f\" \"$run/\"; fi\n"
                      << "done\n"
                      << strAfter << "\n";
  // Made executable before the rename, so the final name never shows a script that cannot run.
  fs::permissions(temp, fs::perms::owner_all);
  fs::rename(temp, dirs.processor);  // never half a script for a run that starts now
}

const char szTemporaryPrefix[] = ".tavro-copy.";
const char szClaimPrefix[] = ".tavro-claim.";

bool WaitForCopyStart(const fs::path& hold, int cSeconds, const std::function<void()>& fnWatching) {
  return WaitForInotify(
      hold, IN_CREATE, cSeconds,
      [](const inotify_event& event) {
        return event.len > 0 && std::string(event.name).rfind(szTemporaryPrefix, 0) == 0;
      },
      fnWatching);
}

fs::path WaitForClaim(const fs::path& inbound, int cSeconds,
                      const std::function<void()>& fnWatching) {
  fs::path claimed;
  // The wait's result is dropped: claimed stays empty unless an event matched.
  WaitForInotify(
      inbound, IN_MOVED_TO, cSeconds,
      [&](const inotify_event& event) {
        if (event.len == 0 || std::string(event.name).rfind(szClaimPrefix, 0) != 0) return false;
        claimed = inbound / event.name;
        return true;
      },
      fnWatching);
  return claimed;
}

std::vector<std::string> ReadOnlyMountWrapper(const fs::path& dir) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) return {};
  const std::string strDir = "'" + dir.string() + "'";
  // The command appended to these words becomes $0 and $@ of the sh -c script, so exec replaces
  // the shell with it. The touch must fail first, which proves the mount is read-only.
  return {"/usr/bin/unshare",
          "--mount",
          "--propagation",
          "private",
          "/bin/sh",
          "-c",
          "mount --bind " + strDir + " " + strDir + " && mount -o remount,bind,ro " + strDir + " " +
              strDir + " && ! touch " + strDir + "/.probe 2>/dev/null && exec \"$0\" \"$@\""};
}

pid_t SpawnShell(const std::string& strScript, const fs::path& cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid its group id, which EndProcessGroup relies on to signal the
  // shell's children too.
  posix_spawnattr_setpgroup(&attr, 0);
  char szSh[] = "/bin/sh", szC[] = "-c";
  std::string script = strScript;
  char* argv[] = {szSh, szC, script.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, szSh, &actions, &attr, argv, environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void EndProcessGroup(pid_t pid) {
  // A failed spawn's -1 would turn into kill(1), and 0 would signal the caller's own group.
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool WaitUntil(const std::function<bool()>& fn, int cSeconds) {
  // For cSeconds 4 this makes 40 checks, then a last one after the final sleep; time spent inside
  // fn comes on top.
  for (int i = 0; i < cSeconds * 10; i++) {
    if (fn()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fn();
}

int CountNamed(const fs::path& dir, const std::string& strPrefix) {
  int c = 0;
  // Error codes instead of exceptions: a directory that cannot be opened counts as 0. An empty
  // prefix matches every entry, hidden ones included.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(strPrefix, 0) == 0) c++;
  }
  return c;
}

std::string VisibleFiles(const fs::path& dir) {
  std::string files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string()[0] != '.') files += it->path().string() + " ";
  }
  return files;
}

bool HoldsNoVisibleFile(const fs::path& dir) {
  // The directory test comes first because VisibleFiles is also empty for a missing directory.
  return fs::is_directory(dir) && VisibleFiles(dir).empty();
}

bool NothingLeftToMove(const FaultDirs& dirs) {
  return CountNamed(dirs.in1, "") + CountNamed(dirs.in2, "") +
             CountNamed(dirs.hold, szTemporaryPrefix) ==
         0;
}
