// Does another process hold a file open? The kernel answers exactly through a lease:
// a write lease is granted only while no other open of the file exists, a read lease
// only while none can write. Where no lease can be had (file systems without them,
// another user's file without CAP_LEASE) the open descriptors and file mappings of
// every process are looked at in /proc instead.
#include "platform/dos/inuse.h"

#include "platform/dos/share.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dos {
namespace {

std::atomic<bool> g_forceProcScan{false};

// The lease is held only between these two calls: while it is held, another
// process's open of the file waits for its release. Should such an open break it,
// the kernel signals the holder: with SIGURG, whose default is to be ignored, not
// with SIGIO, whose default would end the process. 0: free; EAGAIN: held; any
// other errno: no lease to be had here.
int LeaseTest(int fd, bool writersOnly) {
  if (fcntl(fd, F_SETSIG, SIGURG) != 0) return errno;
  if (fcntl(fd, F_SETLEASE, writersOnly ? F_RDLCK : F_WRLCK) != 0)
    return errno == EWOULDBLOCK ? EAGAIN : errno;
  fcntl(fd, F_SETLEASE, F_UNLCK);
  return 0;
}

enum Verdict { kFree, kHeld, kBlind };

struct Target {
  dev_t dev;
  ino_t ino;
  bool writersOnly;
  pid_t selfPid;
  int selfFd;  // the descriptor under test, which does not count
};

// Reads a whole /proc file below dirfd; false when it cannot be read.
bool ReadProcFile(int dirfd, const char* rel, std::string* out, int* err) {
  int fd = openat(dirfd, rel, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  out->clear();
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  *err = n < 0 ? errno : 0;
  close(fd);
  return n == 0;
}

// A process that ended while it was looked at holds nothing.
Verdict Unreadable(int err) {
  return err == ENOENT || err == ESRCH ? kFree : kBlind;
}

bool IsKernelThread(int procfd, const char* pid) {
  constexpr unsigned long kPfKthread = 0x00200000;
  std::string stat;
  int err;
  if (!ReadProcFile(procfd, (std::string(pid) + "/stat").c_str(), &stat, &err)) return false;
  size_t paren = stat.rfind(')');
  unsigned long flags = 0;
  if (paren == std::string::npos ||
      sscanf(stat.c_str() + paren + 1, " %*c %*d %*d %*d %*d %*d %lu", &flags) != 1)
    return false;
  return flags & kPfKthread;
}

// Whether the open behind /proc/<pid>/fd/<fd> can write; when unknown, it might.
bool OpenForWriting(int procfd, const char* pid, const char* fd) {
  std::string info;
  int err;
  if (!ReadProcFile(procfd, (std::string(pid) + "/fdinfo/" + fd).c_str(), &info, &err)) return true;
  const char* flags = strstr(info.c_str(), "flags:");
  if (!flags) return true;
  return (strtoul(flags + 6, nullptr, 8) & O_ACCMODE) != O_RDONLY;
}

Verdict ScanFds(int procfd, const char* pid, const Target& t) {
  int dfd = openat(procfd, (std::string(pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return Unreadable(errno);
  DIR* dir = fdopendir(dfd);
  if (!dir) {
    close(dfd);
    return kBlind;
  }
  bool self = atoi(pid) == t.selfPid;
  Verdict v = kFree;
  while (dirent* d = readdir(dir)) {
    if (d->d_name[0] == '.' || (self && atoi(d->d_name) == t.selfFd)) continue;
    struct stat st;
    if (fstatat(dfd, d->d_name, &st, 0) != 0) {
      if (errno != ENOENT) v = kBlind;  // ENOENT: closed meanwhile
      continue;
    }
    if (st.st_dev == t.dev && st.st_ino == t.ino &&
        (!t.writersOnly || OpenForWriting(procfd, pid, d->d_name))) {
      v = kHeld;
      break;
    }
  }
  closedir(dir);
  return v;
}

// A mapping keeps the file open after its descriptor was closed. /proc/<pid>/maps
// names the inode; map_files confirms that it is this file and not one with the same
// inode number on another file system. Only a shared mapping can write.
Verdict ScanMaps(int procfd, const char* pid, const Target& t) {
  std::string maps;
  int err;
  if (!ReadProcFile(procfd, (std::string(pid) + "/maps").c_str(), &maps, &err))
    return Unreadable(err);
  for (const char* line = maps.c_str(); *line;) {
    // start-end perms offset major:minor inode path
    char* p;
    unsigned long long start = strtoull(line, &p, 16);
    unsigned long long end = strtoull(p + 1, &p, 16);
    bool shared = p[1] && p[2] && p[3] && p[4] == 's';
    strtoull(p + 5, &p, 16);  // offset
    strtoul(p, &p, 16);       // major
    strtoul(p + 1, &p, 16);   // minor
    unsigned long long ino = strtoull(p, &p, 10);
    const char* eol = strchr(p, '\n');
    line = eol ? eol + 1 : p + strlen(p);
    if (ino != t.ino || (t.writersOnly && !shared)) continue;
    char mapFile[96];
    snprintf(mapFile, sizeof mapFile, "%s/map_files/%llx-%llx", pid, start, end);
    struct stat st;
    if (fstatat(procfd, mapFile, &st, 0) != 0 || (st.st_dev == t.dev && st.st_ino == t.ino))
      return kHeld;  // confirmed, or not to be told apart
  }
  return kFree;
}

// Where /proc hides other users' processes from us, not seeing them is no proof.
bool ProcHidesProcesses() {
  static const bool hides = [] {
    FILE* f = fopen("/proc/self/mountinfo", "re");
    if (!f) return true;
    bool found = false;
    char line[4096];
    while (!found && fgets(line, sizeof line, f)) {
      char mountPoint[1024];
      const char* rest = strstr(line, " - proc ");
      if (!rest || sscanf(line, "%*s %*s %*s %*s %1023s", mountPoint) != 1 ||
          strcmp(mountPoint, "/proc") != 0)
        continue;
      const char* hidepid = strstr(rest, "hidepid=");
      found = hidepid && strncmp(hidepid + 8, "0", 1) != 0 && strncmp(hidepid + 8, "off", 3) != 0;
    }
    fclose(f);
    return found;
  }();
  return hides && geteuid() != 0;
}

APIRET ProcScan(int fd, bool writersOnly) {
  struct stat st;
  if (fstat(fd, &st) != 0) return ApiretFromErrno(errno);
  if (ProcHidesProcesses()) return ERROR_ACCESS_DENIED;
  Target t{st.st_dev, st.st_ino, writersOnly, getpid(), fd};
  int procfd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* proc = procfd < 0 ? nullptr : fdopendir(procfd);
  if (!proc) {
    if (procfd >= 0) close(procfd);
    return ERROR_ACCESS_DENIED;  // without /proc nothing can be seen
  }
  bool blind = false, held = false;
  while (!held) {
    dirent* d = readdir(proc);
    if (!d) break;
    if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
    Verdict v = ScanFds(procfd, d->d_name, t);
    if (v == kBlind && IsKernelThread(procfd, d->d_name)) continue;  // holds no files
    if (v != kHeld) {
      Verdict m = ScanMaps(procfd, d->d_name, t);
      v = m == kFree ? v : m;
    }
    held = v == kHeld;
    blind = blind || v == kBlind;
  }
  closedir(proc);
  if (held) return ERROR_SHARING_VIOLATION;
  return blind ? ERROR_ACCESS_DENIED : NO_ERROR;
}

}  // namespace

void ForceProcScan(bool on) {
  g_forceProcScan = on;
}

bool ProcScanForced() {
  return g_forceProcScan;
}

APIRET TestOtherOpens(int fd, bool writersOnly) {
  if (!g_forceProcScan) {
    // A read lease needs a read-only descriptor: an open of ours that can write is
    // tested with the write lease, against every other open.
    bool readOnly = (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
    int err = LeaseTest(fd, writersOnly && readOnly);
    if (err == 0) return NO_ERROR;
    if (err == EAGAIN) return ERROR_SHARING_VIOLATION;
  }
  return ProcScan(fd, writersOnly);
}

}  // namespace dos
