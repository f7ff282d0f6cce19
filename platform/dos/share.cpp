// The process's table of its own opens and their share modes.
#include "platform/dos/share.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <string>
#include <vector>

namespace dos {
namespace {

struct Entry {
  dev_t dev;
  ino_t ino;
  unsigned access;
  unsigned deny;
  pid_t tid;  // the thread that opened it
};

struct Table {
  std::mutex m;
  std::condition_variable closed;
  std::unordered_map<uint64_t, Entry> entries;
  uint64_t next = 1;
};

Table& Opens() {
  return Immortal<Table>();
}

bool Conflicts(const Entry& e, dev_t dev, ino_t ino, unsigned access, unsigned deny) {
  return e.dev == dev && e.ino == ino && ((access & e.deny) || (e.access & deny));
}

bool ConflictsHere(const Table& t, dev_t dev, ino_t ino, unsigned access, unsigned deny) {
  for (const auto& [ticket, e] : t.entries)
    if (Conflicts(e, dev, ino, access, deny)) return true;
  return false;
}

// Whether the thread runs, or waits only for a processor or a disk; not when it
// sleeps or has ended.
bool Runs(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  char state = stat[paren + 2];
  return state == 'R' || state == 'D';
}

// Whether another thread that holds a conflicting open still runs: it is in the
// midst of work that closes it, such as the scanner's test, which at idle priority
// may wait for a processor far longer than the grace while the machine is busy. The
// threads are looked at without the table's lock: one on its way out waits for it.
bool HolderRuns(std::unique_lock<std::mutex>& lock, const Table& t, const struct stat& st,
                unsigned access, unsigned deny) {
  std::vector<pid_t> holders;
  for (const auto& [ticket, e] : t.entries)
    if (Conflicts(e, st.st_dev, st.st_ino, access, deny) && e.tid != gettid())
      holders.push_back(e.tid);
  lock.unlock();
  bool fRuns = std::any_of(holders.begin(), holders.end(), Runs);
  lock.lock();
  return fRuns;
}

}  // namespace

unsigned DeniedBy(ULONG shareMode) {
  switch (shareMode) {
    case OPEN_SHARE_DENYREADWRITE:
      return kRead | kWrite;
    case OPEN_SHARE_DENYWRITE:
      return kWrite;
    case OPEN_SHARE_DENYREAD:
      return kRead;
    default:
      return 0;
  }
}

APIRET AdmitOpen(int fd, unsigned access, unsigned deny, bool testOthers, int graceMs,
                 uint64_t* ticket, struct stat* st) {
  if (fstat(fd, st) != 0) return ApiretFromErrno(errno);
  if (!S_ISREG(st->st_mode)) return ERROR_ACCESS_DENIED;  // no directories, pipes or devices
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  Table& t = Opens();
  {
    std::unique_lock<std::mutex> lock(t.m);
    auto free = [&] { return !ConflictsHere(t, st->st_dev, st->st_ino, access, deny); };
    while (!t.closed.wait_for(lock, std::chrono::milliseconds(graceMs), free)) {
      if (graceMs == 0 || !HolderRuns(lock, t, *st, access, deny)) break;
    }
    if (!free()) return ERROR_SHARING_VIOLATION;
    *ticket = t.next++;
    t.entries.emplace(*ticket, Entry{st->st_dev, st->st_ino, access, deny, gettid()});
  }
  // The table holds the place while the slower look at other processes runs. Denying
  // reading can only be tested as denying every open.
  if (testOthers && deny) {
    APIRET rc = TestOtherOpens(fd, deny == kWrite);
    if (rc) {
      LeaveOpen(*ticket);
      return rc;
    }
  }
  return NO_ERROR;
}

void LeaveOpen(uint64_t ticket) {
  Table& t = Opens();
  std::lock_guard<std::mutex> lock(t.m);
  t.entries.erase(ticket);
  t.closed.notify_all();
}

bool IsOpenHere(dev_t dev, ino_t ino) {
  Table& t = Opens();
  std::lock_guard<std::mutex> lock(t.m);
  for (const auto& [ticket, e] : t.entries)
    if (e.dev == dev && e.ino == ino) return true;
  return false;
}

}  // namespace dos
