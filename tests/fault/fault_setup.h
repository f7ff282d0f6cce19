// The mail directories of a fault test, its processor, and the second processes
// that play mailers and careless movers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct FaultDirs {
  std::filesystem::path root;  // JOV.CFG, toss.sh, tavro's output
  std::filesystem::path in1, in2, hold, out;
  std::filesystem::path processor;
};

// Makes two inbound directories, hold and out under mailRoot (root when empty; hold
// under holdRoot when one is given), a processor root/toss.sh and a JOV.CFG
// (Invisible, NoAlarm) that names them. The processor moves everything in hold into a
// directory of its own under out, so that a bundle taken twice keeps both copies.
FaultDirs SetUpFaultDirectories(const std::filesystem::path& root,
                                const std::filesystem::path& mailRoot = {},
                                const std::filesystem::path& holdRoot = {});
// A directory on another file system than dir's (/dev/shm), where a move is a copy;
// empty where there is none.
std::filesystem::path OtherFileSystemThan(const std::filesystem::path& dir);
// Rewrites the processor with lines run before and after the taking.
void WriteProcessor(const FaultDirs& dirs, const std::string& strBefore,
                    const std::string& strAfter = "");

// The hidden names tavro gives a copy in progress in hold, and an inbound file it
// has claimed for a move.
extern const char szTemporaryPrefix[];
extern const char szClaimPrefix[];
// Waits (up to cSeconds) until tavro creates a temporary copy in hold.
bool WaitForCopyStart(const std::filesystem::path& hold, int cSeconds,
                      const std::function<void()>& fnWatching = nullptr);
// Waits (up to cSeconds) until tavro claims a file in the inbound directory; its path.
std::filesystem::path WaitForClaim(const std::filesystem::path& inbound, int cSeconds,
                                   const std::function<void()>& fnWatching = nullptr);

// The wrapper (TavroOptions::wrapper) that starts tavro in a mount namespace of its
// own where dir is mounted read-only, as a service unit that does not list it in
// ReadWritePaths= sees it; tavro starts only once the mount is in place. Empty where
// that cannot be had (not root, no unshare).
std::vector<std::string> ReadOnlyMountWrapper(const std::filesystem::path& dir);

// Runs /bin/sh -c strScript in cwd, in a process group of its own, output discarded.
pid_t SpawnShell(const std::string& strScript, const std::filesystem::path& cwd);
// Kills the process group and reaps its leader.
void EndProcessGroup(pid_t pid);
// Polls every 100 ms until fn holds; false after cSeconds.
bool WaitUntil(const std::function<bool()>& fn, int cSeconds);
// Names in dir that begin with strPrefix.
int CountNamed(const std::filesystem::path& dir, const std::string& strPrefix);
// Whether the hand-off is done: nothing at all left in the inbound directories (a move
// in progress has its file under a hidden claim) and no temporary copy in hold.
bool NothingLeftToMove(const FaultDirs& dirs);
// Whether the directory holds no visible file (hidden ones do not count).
bool HoldsNoVisibleFile(const std::filesystem::path& dir);
// The paths of its visible files, each followed by a blank.
std::string VisibleFiles(const std::filesystem::path& dir);
