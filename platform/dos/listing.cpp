// Directory listings for the search, reused while a directory is provably unchanged:
// a poll of a large, quiet directory then costs one stat instead of a full read.
//
// Why a reused listing is never stale: every change of a directory's entries sets
// its ctime, which nobody can set at will. The file system takes that time from
// this machine's clock, at most kStampLag behind the true time (coarse clock ticks,
// and whole-second stamps on some file systems). A listing is kept only when the
// directory's ctime, read before the entries, lies more than kStampLag before the
// clock at that moment; a later change then gets a later ctime, even within the
// same clock tick as the read. Each use compares the ctime (and mtime, device and
// inode) afresh. File systems whose stamps come from elsewhere (a file server, a
// local-time format) are read every time, and so is every directory after a step
// of the system clock.
#include "platform/dos/internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace dos {
namespace {

constexpr long long kStampLag = 2'000'000'000LL;  // nanoseconds
constexpr long long kClockStep = 500'000'000LL;   // more than any adjustment by slewing
constexpr size_t kMaxCached = 64;                 // directories; more empty the cache

long long Nanoseconds(const timespec& ts) {
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

long long Now(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return Nanoseconds(ts);
}

// How far the system clock is from the monotonic one: it changes when the clock is set.
long long ClockOffset() {
  return Now(CLOCK_REALTIME) - Now(CLOCK_MONOTONIC);
}

// File systems that stamp directories from this machine's clock in UTC.
bool StampsFromThisClock(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

struct Stamp {
  dev_t dev;
  ino_t ino;
  long long ctime;
  long long mtime;
  bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, Nanoseconds(st.st_ctim), Nanoseconds(st.st_mtim)};
}

struct Kept {
  Stamp stamp;
  long long clockOffset;
  std::shared_ptr<const Listing> listing;
};

struct Cache {
  std::mutex m;
  std::unordered_map<std::string, Kept> dirs;
};

Cache& TheCache() {
  return Immortal<Cache>();
}

// Every entry of an open directory but "." and "..".
int ReadEntries(int fd, Listing* listing) {
  std::vector<char> buf(64 * 1024);  // the heap's alignment suits dirent64
  for (;;) {
    ssize_t n = getdents64(fd, buf.data(), buf.size());
    if (n == 0) return 0;
    if (n < 0) return errno;
    for (ssize_t off = 0; off < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf.data() + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      listing->entries.push_back({static_cast<uint32_t>(listing->names.size()), d->d_type});
      listing->names.insert(listing->names.end(), name, name + strlen(name) + 1);
    }
  }
}

}  // namespace

int ListDirectory(const std::string& dir, std::shared_ptr<const Listing>* listing) {
  Cache& cache = TheCache();
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    std::lock_guard<std::mutex> lock(cache.m);
    auto it = cache.dirs.find(dir);
    if (it != cache.dirs.end()) {
      if (it->second.stamp == StampOf(st) &&
          std::llabs(ClockOffset() - it->second.clockOffset) < kClockStep) {
        *listing = it->second.listing;
        return 0;
      }
      cache.dirs.erase(it);
    }
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  long long clockOffset = ClockOffset();
  long long now = Now(CLOCK_REALTIME);
  auto fresh = std::make_shared<Listing>();
  int err = fstat(fd, &st) != 0 ? errno : ReadEntries(fd, fresh.get());
  bool fKeep = err == 0 && Nanoseconds(st.st_ctim) < now - kStampLag && StampsFromThisClock(fd);
  close(fd);
  if (err) return err;
  if (fKeep) {
    std::lock_guard<std::mutex> lock(cache.m);
    if (cache.dirs.size() >= kMaxCached) cache.dirs.clear();
    cache.dirs[dir] = {StampOf(st), clockOffset, fresh};
  }
  *listing = std::move(fresh);
  return 0;
}

}  // namespace dos
