// The hidden temporary files of DosCopy: their names, the ones this process is
// writing now (removed when the process ends on purpose, so an end during a long
// copy leaves no gigabytes behind), and the ones an earlier process left when it was
// killed or lost its power.
#include "platform/dos/copy_temporaries.h"

#include "platform/dos/claims.h"
#include "platform/dos/own_files.h"
#include "platform/dos/share.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstring>

namespace dos {
namespace {

// No mail processor ever takes ".tavro-copy.XXXXXX" for mail: the name is hidden.
constexpr char kPrefix[] = ".tavro-copy.";

struct InProgress {
  int dirfd;
  std::string name;
};

struct Temporaries {
  std::mutex m;
  bool ending = false;  // the process is ending: no temporary is published any more
  TemporaryTicket next = 1;
  std::unordered_map<TemporaryTicket, InProgress> open;
};

Temporaries& Table() {
  return Immortal<Temporaries>();
}

// A claim's copy is not DosCopy's temporary: a mark may still name it.
int IsTemporaryName(PCSZ pszName) {
  return strncmp(pszName, kPrefix, sizeof kPrefix - 1) == 0 && !IsClaimCopyName(pszName);
}

}  // namespace

int CreateTemporary(int dirfd, std::string* name, TemporaryTicket* ticket) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  Temporaries& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  if (t.ending) {
    errno = EINTR;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != sizeof random) return -1;
    *name = kPrefix;
    for (unsigned char r : random) *name += kChars[r % (sizeof kChars - 1)];
    int fd = openat(dirfd, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      // The lock marks a copy in progress, for every other process's recovery; it
      // goes with this one however it ends.
      flock(fd, LOCK_EX);
      *ticket = t.next++;
      t.open.emplace(*ticket, InProgress{dirfd, *name});
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

APIRET PublishTemporary(const std::function<APIRET()>& publish) {
  Temporaries& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  if (t.ending) return ERROR_INTERRUPT;
  return publish();
}

void ForgetTemporary(TemporaryTicket ticket) {
  Temporaries& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  t.open.erase(ticket);
}

APIRET WriteAndPublish(int dirfd, const std::function<APIRET(int fd)>& write,
                       const std::function<APIRET(const std::string& temp)>& publish) {
  std::string temp;
  TemporaryTicket ticket;
  int out = CreateTemporary(dirfd, &temp, &ticket);
  if (out < 0) return errno == EINTR ? ERROR_INTERRUPT : ApiretFromErrno(errno);
  APIRET rc = write(out);
  if (!rc) rc = PublishTemporary([&] { return publish(temp); });
  close(out);
  if (rc) unlinkat(dirfd, temp.c_str(), 0);
  ForgetTemporary(ticket);
  if (rc) return rc;
  return fsync(dirfd) == 0 ? NO_ERROR : ApiretFromErrno(errno);
}

void RemoveTemporariesForEnd() {
  Temporaries& t = Table();
  // Taken and never given back: a copy still running can neither publish nor start
  // another temporary before the process is gone.
  t.m.lock();
  t.ending = true;
  for (const auto& [ticket, p] : t.open) unlinkat(p.dirfd, p.name.c_str(), 0);
}

}  // namespace dos

// Only the layer's own hidden names, only regular files (a link is never followed),
// only ones whose lock nobody holds and that no process holds open: a copy in
// progress, in this process or another, keeps its temporary.
APIRET DosRemoveStaleCopies(PCSZ pszDirectory, ULONG flRecover, PFNLEFTOVER pfnEach, PVOID pv,
                            PULONG pcRemoved) {
  if (!pszDirectory || !*pszDirectory || !pcRemoved || (flRecover & ~RECOVER_LOOK_ONLY))
    return ERROR_INVALID_PARAMETER;
  *pcRemoved = 0;
  std::string dir = dos::LiteralPath(pszDirectory);
  int dirfd;
  if (APIRET rc = dos::OpenDirectory(dir, &dirfd)) return rc;
  APIRET rc = dos::ForEachOwnFile(
      dirfd, dir, dos::IsTemporaryName, [&](const char* name, int fd, const struct stat&) {
        ULONG ulFate = LEFTOVER_BUSY;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && dos::TestOtherOpens(fd, false) == NO_ERROR) {
          if (!(flRecover & RECOVER_LOOK_ONLY) && unlinkat(dirfd, name, 0) != 0) return;
          ulFate = LEFTOVER_STALE_COPY;
          ++*pcRemoved;
        }
        if (pfnEach) pfnEach((dir + "/" + name).c_str(), "", ulFate, pv);
      });
  close(dirfd);
  return rc;
}
