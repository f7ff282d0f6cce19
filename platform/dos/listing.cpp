// Directory listings for the search, kept up to date from inotify events: a poll of
// a large, quiet directory then costs one stat, and an arrival costs its own entry.
//
// Why a kept listing is never stale: the watch is added before the directory is
// read, and every later change of its entries queues an event before the call that
// made it returns; each use applies the queued events first. Within a thread's pass
// over several directories, searches rely instead on a thread of the layer that
// applies events as they come: a pass over directories where nothing changed then
// reads no events at all, and a change the thread has not yet applied is found by
// the next pass. The same events end a thread's wait for a change in the directories
// of its last pass (DosWaitSearchChange): a change counts from the moment that pass
// began, so one made during the pass ends the wait at once. Time stamps prove
// nothing (whole-second stamps, saturated stamps, a stepped clock) and are not
// consulted. A listing is read afresh when events may have been lost (a full queue,
// a watch that could not be added), when the directory itself changed (its
// permissions, replaced, moved or removed), and on file systems whose changes may
// come from elsewhere (a file server), which inotify does not report.
#include "platform/dos/internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <string_view>

namespace dos {
namespace {

constexpr size_t kMaxCached = 1024;  // listings; the least recently used goes first
// IN_CLOSE_WRITE changes no listing, but ends a wait: a file held open while a pass
// looked at it may now be complete.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// How long a wait lasts at most where a directory's changes cannot be seen: the
// poller's one-second pass.
constexpr std::chrono::milliseconds kUnseenChangeWait{1000};

int (*g_pfnStat)(const char*, struct stat*) = stat;
int (*g_pfnStatfs)(int, struct statfs*) = fstatfs;

bool LocalFileSystem(int fd) {
  struct statfs fs;
  return g_pfnStatfs(fd, &fs) == 0 && ChangesSeenByInotify(static_cast<unsigned long>(fs.f_type));
}

using Key = std::pair<std::string, NameFilter>;

struct Kept {
  dev_t dev;
  ino_t ino;
  int wd;
  bool fStale = false;  // events were lost: read it again
  uint64_t lastUse;
  std::shared_ptr<const Listing> listing;
};

// One entry's change: present with its type, or gone.
struct Change {
  std::string name;
  bool fPresent;
  unsigned char type;
};

struct Cache {
  std::mutex m;
  int fd = -1;  // the inotify instance; -1 when there is none: nothing is kept
  bool fTried = false;
  uint64_t uses = 0;
  std::map<Key, Kept> kept;
  // Each watched directory's last change, as a count of the changes taken in;
  // lostAt: when events were last lost, a change of every directory.
  uint64_t changes = 0;
  uint64_t lostAt = 0;
  std::unordered_map<int, uint64_t> changedAt;
  std::condition_variable changed;
  // Semaphores to post once when a name a filter takes arrives in a directory.
  struct Arrival {
    int wd;
    NameFilter filter;
    HEV hev;
  };
  std::vector<Arrival> arrivals;
};

// The directories of a thread's pass, for its wait for a change.
struct Pass {
  uint64_t since = 0;    // the count of changes when the pass began
  std::vector<int> wds;  // the watches of the directories it searched
  bool fUnseen = true;   // it searched a directory whose changes are not seen
};

Cache& TheCache() {
  return Immortal<Cache>();
}

bool Wanted(NameFilter filter, const char* name) {
  return filter == nullptr || filter(name) != 0;
}

void Append(Listing* listing, const char* name, size_t len, unsigned char type) {
  listing->entries.push_back({static_cast<uint32_t>(listing->names.size()), type});
  listing->names.insert(listing->names.end(), name, name + len + 1);
}

// Every entry of an open directory but "." and ".." that the filter takes.
int ReadEntries(int fd, NameFilter filter, Listing* listing) {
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
      if (Wanted(filter, name)) Append(listing, name, strlen(name), d->d_type);
    }
  }
}

// A listing with the changes applied in order: the entries that stay keep their
// places, new ones follow in the order they came.
std::shared_ptr<const Listing> Patched(const Listing& old,
                                       const std::vector<const Change*>& changes) {
  std::unordered_map<std::string_view, const Change*> last;
  for (const Change* c : changes) last[c->name] = c;
  auto fresh = std::make_shared<Listing>();
  for (const Listing::Entry& e : old.entries) {
    const char* name = &old.names[e.name];
    if (!last.count(name)) Append(fresh.get(), name, strlen(name), e.type);
  }
  for (const Change* c : changes) {
    if (last[c->name] == c && c->fPresent)
      Append(fresh.get(), c->name.c_str(), c->name.size(), c->type);
  }
  return fresh;
}

// Posts the semaphores waiting for an arrival that ev may be (any event of the
// directory that is no name's leaving: a lost queue or the directory's own change
// may hide one), and forgets them.
void PostArrivals(Cache& cache, int wd, const inotify_event* ev) {
  std::erase_if(cache.arrivals, [&](const Cache::Arrival& a) {
    if (a.wd != wd && wd != -1) return false;
    if (ev != nullptr && ev->len > 0 && ev->name[0] != 0 &&
        (!(ev->mask & (IN_CREATE | IN_MOVED_TO)) || !Wanted(a.filter, ev->name)))
      return false;
    DosPostEventSem(a.hev);
    return true;
  });
}

// Applies one directory's events to one of its listings.
void Apply(const Key& key, Kept& kept, const std::vector<const inotify_event*>& events) {
  std::vector<Change> changes;
  changes.reserve(events.size());
  for (const inotify_event* ev : events) {
    if (ev->len == 0 || ev->name[0] == 0) {
      kept.fStale = true;  // the directory's own permissions may have changed
      continue;
    }
    if (!(ev->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))) continue;
    if (!Wanted(key.second, ev->name)) continue;
    bool fPresent = ev->mask & (IN_CREATE | IN_MOVED_TO);
    unsigned char type = DT_DIR;
    if (fPresent && !(ev->mask & IN_ISDIR)) {
      // The event does not say what was created: a file, a link, a pipe.
      struct stat st;
      if (lstat((key.first + "/" + ev->name).c_str(), &st) == 0) {
        type = IFTODT(st.st_mode);
      } else if (errno == ENOENT) {
        fPresent = false;  // already gone again: its own event follows
      } else {
        kept.fStale = true;
      }
    }
    changes.push_back({ev->name, fPresent, type});
  }
  if (kept.fStale || changes.empty()) return;
  std::vector<const Change*> ordered;
  for (const Change& c : changes) ordered.push_back(&c);
  kept.listing = Patched(*kept.listing, ordered);
}

thread_local bool t_fInPass = false;
thread_local Pass t_pass;      // the pass in progress
thread_local Pass t_lastPass;  // the last pass ended: no pass yet counts as unseen

// Notes a directory of the pass in progress: its watch, or -1 when it has none.
void NoteSearched(int wd) {
  if (!t_fInPass) return;
  if (wd < 0) {
    t_pass.fUnseen = true;
  } else {
    t_pass.wds.push_back(wd);
  }
}

// Reads every queued event and applies it to the listings it concerns. A read that
// leaves room for another event has taken the whole queue: one read when idle.
void Drain(Cache& cache) {
  alignas(inotify_event) char buf[64 * 1024];
  constexpr size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;
  std::vector<char> events;
  for (;;) {
    ssize_t n = read(cache.fd, buf, sizeof buf);
    if (n <= 0) break;  // EAGAIN: nothing more
    events.insert(events.end(), buf, buf + n);
    if (static_cast<size_t>(n) + kLargestEvent <= sizeof buf) break;
  }
  if (events.empty()) return;
  const uint64_t now = ++cache.changes;
  std::unordered_map<int, std::vector<const inotify_event*>> byWatch;
  for (size_t off = 0; off < events.size();) {
    const auto* ev = reinterpret_cast<const inotify_event*>(events.data() + off);
    off += sizeof(inotify_event) + ev->len;
    cache.changedAt[ev->wd] = now;
    if (!cache.arrivals.empty()) PostArrivals(cache, ev->mask & IN_Q_OVERFLOW ? -1 : ev->wd, ev);
    if (ev->mask & IN_Q_OVERFLOW) {
      for (auto& [key, kept] : cache.kept) kept.fStale = true;
      cache.lostAt = now;
    } else if (ev->mask & (IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF | IN_MOVE_SELF)) {
      for (auto& [key, kept] : cache.kept) kept.fStale |= kept.wd == ev->wd;
    } else {
      byWatch[ev->wd].push_back(ev);
    }
  }
  for (auto& [key, kept] : cache.kept) {
    auto it = byWatch.find(kept.wd);
    if (it != byWatch.end() && !kept.fStale) Apply(key, kept, it->second);
  }
  cache.changed.notify_all();
}

// Whether a directory of the last pass changed since it began.
bool ChangedSincePass(const Cache& cache, const Pass& pass) {
  if (cache.lostAt > pass.since) return true;
  for (int wd : pass.wds) {
    auto it = cache.changedAt.find(wd);
    if (it != cache.changedAt.end() && it->second > pass.since) return true;
  }
  return false;
}

// Removes a watch that no kept listing needs.
void Unwatch(Cache& cache, int wd) {
  for (const auto& [key, kept] : cache.kept)
    if (kept.wd == wd) return;
  inotify_rm_watch(cache.fd, wd);
  // The number may come back for another directory; whoever still counts on this one
  // looks at the directory again.
  cache.changedAt[wd] = ++cache.changes;
  cache.changed.notify_all();
  PostArrivals(cache, wd, nullptr);
}

void Forget(Cache& cache, std::map<Key, Kept>::iterator it) {
  int wd = it->second.wd;
  cache.kept.erase(it);
  Unwatch(cache, wd);
}

void Keep(Cache& cache, const Key& key, Kept kept) {
  if (cache.kept.size() >= kMaxCached) {
    auto oldest = cache.kept.begin();
    for (auto it = cache.kept.begin(); it != cache.kept.end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    Forget(cache, oldest);
  }
  cache.kept.emplace(key, std::move(kept));
}

// A watch on the directory that fd has open, or -1.
int Watch(Cache& cache, const std::string& dir, const struct stat& opened) {
  if (cache.fd < 0) return -1;
  int wd = inotify_add_watch(cache.fd, dir.c_str(), kWatchMask);
  struct stat now;
  if (wd >= 0 && (g_pfnStat(dir.c_str(), &now) != 0 || now.st_dev != opened.st_dev ||
                  now.st_ino != opened.st_ino)) {
    Unwatch(cache, wd);  // replaced meanwhile; the next search reads it again
    return -1;
  }
  return wd;
}

// Applies the directories' events as they come; it sleeps while none come.
void ApplyEventsAsTheyCome(void* pv) {
  Cache& cache = *static_cast<Cache*>(pv);
  for (;;) {
    pollfd p{cache.fd, POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
    std::lock_guard<std::mutex> lock(cache.m);
    Drain(cache);
  }
}

// The cache, locked, with its inotify instance made on first use.
std::unique_lock<std::mutex> LockedCache(Cache** ppCache) {
  Cache& cache = TheCache();
  std::unique_lock<std::mutex> lock(cache.m);
  if (!cache.fTried) {
    cache.fTried = true;
    cache.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (cache.fd >= 0 && !StartInternalThread(ApplyEventsAsTheyCome, &cache, 64 * 1024)) {
      close(cache.fd);  // without the thread a pass could miss changes for ever
      cache.fd = -1;
    }
  }
  *ppCache = &cache;
  return lock;
}

}  // namespace

bool ChangesSeenByInotify(unsigned long ulFsType) {
  // File systems whose every change passes through this kernel. Not a file server's
  // (NFS, SMB, FUSE and the like): others change them unseen.
  switch (ulFsType) {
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

void BeginListingPass() {
  Cache* pCache;
  auto lock = LockedCache(&pCache);
  t_pass = Pass{pCache->changes, {}, false};
  t_fInPass = true;
}

void EndListingPass() {
  t_fInPass = false;
  t_lastPass = std::move(t_pass);
}

bool WaitForListingChange(ULONG ulTimeout) {
  Cache* pCache;
  auto lock = LockedCache(&pCache);
  Cache& cache = *pCache;
  const Pass& pass = t_lastPass;
  auto pred = [&] { return ChangedSincePass(cache, pass); };
  if (pass.fUnseen || ulTimeout != SEM_INDEFINITE_WAIT) {
    auto limit = std::chrono::milliseconds(ulTimeout);
    if (pass.fUnseen && (ulTimeout == SEM_INDEFINITE_WAIT || limit > kUnseenChangeWait))
      limit = kUnseenChangeWait;
    return cache.changed.wait_for(lock, limit, pred);
  }
  cache.changed.wait(lock, pred);
  return true;
}

int ListDirectory(const std::string& dir, NameFilter filter,
                  std::shared_ptr<const Listing>* listing) {
  Cache* pCache;
  auto lock = LockedCache(&pCache);
  Cache& cache = *pCache;
  if (!cache.kept.empty() && !t_fInPass) Drain(cache);
  const Key key{dir, filter};
  auto it = cache.kept.find(key);
  if (it != cache.kept.end()) {
    struct stat st;
    Kept& kept = it->second;
    if (!kept.fStale && g_pfnStat(dir.c_str(), &st) == 0 && st.st_dev == kept.dev &&
        st.st_ino == kept.ino) {
      kept.lastUse = ++cache.uses;
      *listing = kept.listing;
      NoteSearched(kept.wd);
      return 0;
    }
    Forget(cache, it);
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    NoteSearched(-1);  // it may come; only a look can tell
    return errno;
  }
  struct stat st;
  auto fresh = std::make_shared<Listing>();
  int wd = -1;
  int err = fstat(fd, &st) != 0 ? errno : 0;
  if (!err && LocalFileSystem(fd)) wd = Watch(cache, dir, st);
  if (!err) err = ReadEntries(fd, filter, fresh.get());
  close(fd);
  if (err) {
    if (wd >= 0) Unwatch(cache, wd);
    NoteSearched(-1);
    return err;
  }
  NoteSearched(wd);
  if (wd >= 0) Keep(cache, key, {st.st_dev, st.st_ino, wd, false, ++cache.uses, fresh});
  *listing = std::move(fresh);
  return 0;
}

bool PostOnArrival(const std::string& dir, NameFilter filter, HEV hev) {
  Cache* pCache;
  auto lock = LockedCache(&pCache);
  Cache& cache = *pCache;
  if (!t_fInPass) Drain(cache);
  auto it = cache.kept.find(Key{dir, filter});
  if (it == cache.kept.end() || it->second.fStale || !it->second.listing->entries.empty())
    return false;
  const int wd = it->second.wd;
  if (std::none_of(cache.arrivals.begin(), cache.arrivals.end(), [&](const Cache::Arrival& a) {
        return a.wd == wd && a.filter == filter && a.hev == hev;
      }))
    cache.arrivals.push_back({wd, filter, hev});
  return true;
}

void SetDirectoryStatForTest(int (*pfnStat)(const char*, struct stat*)) {
  std::lock_guard<std::mutex> lock(TheCache().m);
  g_pfnStat = pfnStat ? pfnStat : stat;
}

void SetFileSystemStatForTest(int (*pfnStatfs)(int, struct statfs*)) {
  std::lock_guard<std::mutex> lock(TheCache().m);
  g_pfnStatfs = pfnStatfs ? pfnStatfs : fstatfs;
}

}  // namespace dos
