// Claims: a file taken out of its directory for a move. The rename to a hidden name
// decides who moves the file (one claimant wins, a newcomer under the old name is
// never touched, a directory that cannot be changed refuses before anything is
// done), and the read lease held until the claim ends proves that nobody wrote to the
// file meanwhile.
//
// A move is decided by what is on disk alone, so that a stop, a kill or a power cut
// at any moment leaves each file either still to move or moved, never both. "Moved"
// means its bytes are on disk: a mailer renames a received file into place without
// flushing it, so its data is flushed before it is published.
// - within one file system the claimed file is renamed into the target: in every
//   state it stands in exactly one place (inbound name, claim, or target);
// - across file systems one rename in the source's own file system decides, as a
//   database's commit record does: the copy is written and flushed in the target
//   under a hidden name that carries the claim's token, then the claim is renamed to
//   its "moved" mark and its directory flushed (the commit), and only then is the
//   copy renamed to its name, the target flushed and the mark removed. Nothing in the
//   target carries the file's name before the commit, so nobody can take it twice.
// Recovery (DosRecoverClaims) completes a committed move (publishes the hidden copy
// that a mark names, then removes the mark) and undoes any other (removes its hidden
// copy, puts the claim back under its name); a claim whose bytes the target already
// holds under its name is removed.
#include "platform/dos/claims.h"

#include "platform/dos/claim_steps.h"
#include "platform/dos/copy_into.h"
#include "platform/dos/inuse.h"
#include "platform/dos/own_files.h"
#include "platform/dos/share.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <vector>

namespace dos {
namespace {

// No mailer sends, and no scanner offers, a hidden name; the eight hex digits keep
// two claims of files of the same name apart. A mark has the length of a claim's
// prefix, so a claim's hidden name always has room for its mark.
constexpr char kPrefix[] = ".tavro-claim.";
constexpr char kMovedPrefix[] = ".tavro-moved.";
static_assert(sizeof kPrefix == sizeof kMovedPrefix);
// A claim's copy in the target: DosCopy's prefix, the claim's token and name. Shorter
// than a claim's prefix, so it always has room for them.
constexpr char kCopyPrefix[] = ".tavro-copy.";
static_assert(sizeof kCopyPrefix < sizeof kPrefix);
constexpr size_t kTokenDigits = 8;
constexpr size_t kMaxName = 255;
// A name too long to stand whole in its hidden name is kept in this attribute.
constexpr char kNameAttribute[] = "user.tavro.name";

struct Claim {
  int dirfd = -1;
  int fd = -1;  // read-only, leased where leases can be had
  std::string dir;
  std::string name;
  std::string hidden;
  bool fAdmitted = false;
  uint64_t ticket = 0;
  struct stat st {};
  bool fLeased = false;
  int holdfd = -1;   // the target directory of the move
  std::string copy;  // the hidden copy in the target, while one stands there
  int copyfd = -1;
  bool fRenamed = false;  // moved by rename, not copied
  bool fHoldDurable = false;
  bool fUndecided = false;  // the commit met a failing disk: recovery decides later
  bool published = false;   // the file stands in the target under its name

  ~Claim() {
    if (fd >= 0) {
      if (fLeased) fcntl(fd, F_SETLEASE, F_UNLCK);
      close(fd);
    }
    if (copyfd >= 0) close(copyfd);
    if (fAdmitted) LeaveOpen(ticket);
    if (dirfd >= 0) close(dirfd);
    if (holdfd >= 0) close(holdfd);
  }
};

struct Claims {
  std::mutex m;
  bool ending = false;  // the process is ending: no claim starts or ends any more
  HCLAIM next = 0x40000000;
  std::unordered_map<HCLAIM, std::shared_ptr<Claim>> live;
};

Claims& Table() {
  return Immortal<Claims>();
}

std::string HiddenName(const std::string& name) {
  uint32_t token = 0;
  if (getrandom(&token, sizeof token, 0) != sizeof token) token = static_cast<uint32_t>(getpid());
  char prefix[sizeof kPrefix + kTokenDigits + 1];
  snprintf(prefix, sizeof prefix, "%s%08x.", kPrefix, token);
  return prefix + name;
}

// What a hidden name of the layer's own is.
enum Leftover { kNone, kClaimed, kMoved };

// The name behind a hidden name's token (eight hex digits and a dot), or null.
const char* NameAfterToken(const char* token) {
  for (size_t i = 0; i < kTokenDigits; ++i)
    if (!isxdigit(static_cast<unsigned char>(token[i]))) return nullptr;
  if (token[kTokenDigits] != '.' || token[kTokenDigits + 1] == 0) return nullptr;
  return token + kTokenDigits + 1;
}

// The kind of a hidden name and the name it stands for (*pName).
Leftover ParseHidden(const char* hidden, std::string* pName) {
  size_t cchPrefix = sizeof kPrefix - 1;
  Leftover kind = strncmp(hidden, kPrefix, cchPrefix) == 0        ? kClaimed
                  : strncmp(hidden, kMovedPrefix, cchPrefix) == 0 ? kMoved
                                                                  : kNone;
  const char* name = kind == kNone ? nullptr : NameAfterToken(hidden + cchPrefix);
  if (!name) return kNone;
  *pName = name;
  return kind;
}

int IsLeftoverName(PCSZ pszName) {
  std::string name;
  return ParseHidden(pszName, &name) != kNone;
}

std::string MarkedName(const std::string& hidden) {
  return kMovedPrefix + hidden.substr(sizeof kPrefix - 1);
}

// The hidden copy in the target of a claim or mark: recovery finds it by the name.
std::string CopyName(const std::string& hidden) {
  return kCopyPrefix + hidden.substr(sizeof kPrefix - 1);
}

// The name the claimed file fd stands for: name, the one its hidden name holds, or
// its attribute where its name was too long to stand whole in the hidden one.
std::string ClaimedName(int fd, const std::string& name) {
  char buf[kMaxName + 1];
  ssize_t cb = name.empty() ? -1 : fgetxattr(fd, kNameAttribute, buf, sizeof buf);
  if (cb <= 0 || static_cast<size_t>(cb) > kMaxName) return name;
  std::string whole(buf, static_cast<size_t>(cb));
  if (whole.find_first_of(std::string("/\0", 2)) != std::string::npos || whole == "." ||
      whole == "..")
    return name;
  return whole;
}

// Renames within dirfd, never over an existing name.
int RenameNoReplace(int dirfd, const std::string& from, const std::string& to) {
  if (renameat2(dirfd, from.c_str(), dirfd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // No RENAME_NOREPLACE on this file system: a link never replaces.
  if (linkat(dirfd, from.c_str(), dirfd, to.c_str(), 0) != 0) return errno;
  unlinkat(dirfd, from.c_str(), 0);
  return 0;
}

// Makes sure that nobody can write to the claimed file while the claim lasts: a
// read lease, or where none can be had, a look at every process. Any open to write
// breaks the lease and the kernel signals SIGURG, whose default is to be ignored.
APIRET Guard(Claim& c) {
  if (!ProcScanForced() && fcntl(c.fd, F_SETSIG, SIGURG) == 0 &&
      fcntl(c.fd, F_SETLEASE, F_RDLCK) == 0) {
    c.fLeased = true;
    return NO_ERROR;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return ERROR_SHARING_VIOLATION;
  return TestOtherOpens(c.fd, true);
}

// Whether the claimed file still has the bytes it had when it was claimed.
APIRET StillWhole(const Claim& c) {
  if (c.fLeased) return fcntl(c.fd, F_GETLEASE) == F_RDLCK ? NO_ERROR : ERROR_SHARING_VIOLATION;
  struct stat now;
  if (fstat(c.fd, &now) != 0) return ApiretFromErrno(errno);
  if (now.st_size != c.st.st_size || now.st_mtim.tv_sec != c.st.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != c.st.st_mtim.tv_nsec || now.st_ctim.tv_sec != c.st.st_ctim.tv_sec ||
      now.st_ctim.tv_nsec != c.st.st_ctim.tv_nsec)
    return ERROR_SHARING_VIOLATION;
  return TestOtherOpens(c.fd, true);
}

// Puts the file back under its name; the claim's table lock is held.
APIRET Restore(const Claim& c) {
  int err = RenameNoReplace(c.dirfd, c.hidden, c.name);
  if (err == ENOENT) return NO_ERROR;  // put back already (another start recovered it)
  return ApiretFromErrno(err);
}

// Takes the file out of its directory under a hidden name and registers the claim.
APIRET Take(const std::string& path, HCLAIM* phc, std::shared_ptr<Claim>* claim) {
  auto c = std::make_shared<Claim>();
  c->dir = DirName(path);
  c->name = BaseName(path);
  if (c->name.empty() || c->name == "." || c->name == ".." || path.back() == '/')
    return ERROR_INVALID_PARAMETER;
  c->hidden = HiddenName(c->name);
  bool fLong = c->hidden.size() > kMaxName;
  if (fLong) c->hidden.resize(kMaxName);
  c->dirfd = open(c->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (c->dirfd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ApiretFromErrno(errno);
  struct stat st;
  if (fstatat(c->dirfd, c->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return ApiretFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;  // a link, a directory, a device
  c->fd =
      openat(c->dirfd, c->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (c->fd < 0) return ApiretFromErrno(errno);
  // The lock, taken before the rename and held until the claim ends, tells every
  // other mover and every recovery that this claim is alive; it goes with the process.
  if (fstat(c->fd, &st) != 0) return ApiretFromErrno(errno);
  if (flock(c->fd, LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? ERROR_FILE_NOT_FOUND : ApiretFromErrno(errno);

  Claims& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  if (t.ending) return ERROR_INTERRUPT;
  int err = RenameNoReplace(c->dirfd, c->name, c->hidden);
  if (err) return ApiretFromErrno(err);
  AtClaimStep(kClaimRenamed, c->dir, c->name, c->hidden);  // test hook
  struct stat claimed;
  if (fstatat(c->dirfd, c->hidden.c_str(), &claimed, AT_SYMLINK_NOFOLLOW) != 0 ||
      claimed.st_dev != st.st_dev || claimed.st_ino != st.st_ino) {
    // A newcomer took the name between the open and the rename: it goes back, to be
    // moved on its own turn; the file that was opened is gone.
    RenameNoReplace(c->dirfd, c->hidden, c->name);
    return ERROR_FILE_NOT_FOUND;
  }
  if (fLong && lsetxattr((c->dir + "/" + c->hidden).c_str(), kNameAttribute, c->name.data(),
                         c->name.size(), 0) != 0) {
    RenameNoReplace(c->dirfd, c->hidden, c->name);
    return ERROR_FILENAME_EXCED_RANGE;  // no attributes here: the name would be lost
  }
  do {
    *phc = t.next++;
  } while (*phc == 0 || t.live.count(*phc));
  t.live.emplace(*phc, c);
  *claim = std::move(c);
  return NO_ERROR;
}

// The claim of hc, or null.
std::shared_ptr<Claim> Find(HCLAIM hc) {
  Claims& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  auto it = t.live.find(hc);
  return it == t.live.end() ? nullptr : it->second;
}

// A failure of the disk that holds the claim, as the mover tells it apart.
APIRET DiskFault(int err) {
  return err == EIO || err == EROFS ? ERROR_WRITE_FAULT : ApiretFromErrno(err);
}

// Whether the hidden name (the claim's, or its mark) still holds the file claimed:
// ERROR_FILE_NOT_FOUND when another file or none stands there.
APIRET StillClaimed(const Claim& c, const std::string& hidden) {
  struct stat st;
  if (fstatat(c.dirfd, hidden.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? ERROR_FILE_NOT_FOUND : DiskFault(errno);
  return st.st_dev == c.st.st_dev && st.st_ino == c.st.st_ino ? NO_ERROR : ERROR_FILE_NOT_FOUND;
}

// Renames the claimed file into the target directory under its name, with DosCopy's
// rules for a file already there; ERROR_NOT_SAME_DEVICE where a rename cannot reach.
APIRET RenameInto(Claim& c, ULONG ulOption) {
  // Its bytes reach the disk before its name in the target does: the lease keeps
  // writers away meanwhile.
  if (fdatasync(c.fd) != 0) return DiskFault(errno);
  Claims& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  if (t.ending) return ERROR_INTERRUPT;
  if (APIRET rc = StillWhole(c)) return rc;
  AtClaimStep(kClaimRemoving, c.dir, c.name, c.hidden);  // test hook
  if (APIRET rc = StillClaimed(c, c.hidden)) return rc;
  APIRET rc = PublishInto(c.dirfd, c.hidden, c.holdfd, c.name, c.fd, c.st, ulOption);
  if (rc) return rc;
  c.fRenamed = true;
  c.published = true;
  return NO_ERROR;
}

// Removes the claim's hidden copy from the target, durably, so that a crash after the
// claim went back never leaves a copy that nothing names; the table lock is held.
void RemoveCopy(Claim& c) {
  if (c.copy.empty()) return;
  unlinkat(c.holdfd, c.copy.c_str(), 0);
  fsync(c.holdfd);
  c.copy.clear();
}

// Starts the claim's hidden copy in the target.
APIRET StartCopy(Claim& c) {
  Claims& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  if (t.ending) return ERROR_INTERRUPT;
  std::string copy = CopyName(c.hidden);
  c.copyfd =
      openat(c.holdfd, copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (c.copyfd < 0) return ApiretFromErrno(errno);
  c.copy = copy;
  return NO_ERROR;
}

// The commit of a copy: the claim becomes its mark, flushed in its own directory; the
// table lock is held. A disk that fails here decides on its own whether the mark
// stands: nothing is undone, the copy stays hidden, and recovery completes or undoes
// the move once the disk is back (ERROR_WRITE_FAULT).
APIRET Commit(Claim& c) {
  AtClaimStep(kClaimMarking, c.dir, c.name, c.hidden);  // test hook
  if (int err = RenameNoReplace(c.dirfd, c.hidden, MarkedName(c.hidden))) {
    APIRET rc = DiskFault(err);
    c.fUndecided = rc == ERROR_WRITE_FAULT;
    if (!c.fUndecided) RemoveCopy(c);
    return rc;
  }
  AtClaimStep(kClaimMarked, c.dir, c.name, MarkedName(c.hidden));  // test hook
  // A file system shut down after its last flush answers a directory's fsync without
  // writing anything (XFS): the look at the mark afterwards tells.
  if (fsync(c.dirfd) == 0 && StillClaimed(c, MarkedName(c.hidden)) != ERROR_WRITE_FAULT)
    return NO_ERROR;
  c.fUndecided = true;
  return ERROR_WRITE_FAULT;
}

// Undoes a commit whose copy could not be published: the mark becomes the claim
// again, flushed before the copy goes; the table lock is held.
APIRET Uncommit(Claim& c) {
  if (RenameNoReplace(c.dirfd, MarkedName(c.hidden), c.hidden) != 0 || fsync(c.dirfd) != 0) {
    c.fUndecided = true;
    return ERROR_WRITE_FAULT;
  }
  RemoveCopy(c);
  return NO_ERROR;
}

// Copies the claimed file into the target across file systems and commits the move
// before the copy takes its name there.
APIRET CopyInto(Claim& c, ULONG ulOption) {
  if (APIRET rc = MayPublish(c.holdfd, c.name, c.fd, c.st, ulOption)) return rc;
  // The claim is on disk before its copy appears: every copy in the target is named by
  // a claim or a mark that recovery finds.
  if (fsync(c.dirfd) != 0) return DiskFault(errno);
  if (APIRET rc = StartCopy(c)) return rc;
  // The hidden copy's name must be on disk before the mark that needs it.
  APIRET rc = WriteCopy(c.fd, c.copyfd, c.st);
  if (!rc && fsync(c.holdfd) != 0) rc = ApiretFromErrno(errno);
  Claims& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  if (t.ending) return ERROR_INTERRUPT;  // the end removed the copy
  if (!rc) rc = StillWhole(c);
  if (!rc) rc = MayPublish(c.holdfd, c.name, c.fd, c.st, ulOption);
  AtClaimStep(kClaimRemoving, c.dir, c.name, c.hidden);  // test hook
  if (!rc) rc = StillClaimed(c, c.hidden);
  if (rc) {
    // A copy given up because the source's disk failed (its read, or the look at the
    // claim) is told as that failure.
    if (rc != ERROR_WRITE_FAULT && StillClaimed(c, c.hidden) == ERROR_WRITE_FAULT)
      rc = ERROR_WRITE_FAULT;
    RemoveCopy(c);
    return rc;
  }
  if (APIRET rcCommit = Commit(c)) return rcCommit;
  struct stat copied;
  rc = fstat(c.copyfd, &copied) == 0
           ? PublishInto(c.holdfd, c.copy, c.holdfd, c.name, c.copyfd, copied, ulOption)
           : ApiretFromErrno(errno);
  if (rc) {
    APIRET rcUndo = Uncommit(c);
    return rcUndo ? rcUndo : rc;
  }
  c.copy.clear();
  c.published = true;
  // A target that could not be flushed is flushed again when the claim ends, which
  // then reports the failure and keeps the mark for recovery.
  c.fHoldDurable = fsync(c.holdfd) == 0;
  return NO_ERROR;
}

// The flushes of a group of moves: each directory is flushed once, however many of
// the group's renames changed it.
class DirectoryFlushes {
 public:
  // Flushes the directory dirfd unless the group flushed it already; the result.
  APIRET Flush(int dirfd) {
    struct stat st;
    if (fstat(dirfd, &st) != 0) return ApiretFromErrno(errno);
    for (const Flushed& f : flushed_)
      if (f.dev == st.st_dev && f.ino == st.st_ino) return f.rc;
    APIRET rc = fsync(dirfd) == 0 ? NO_ERROR : ApiretFromErrno(errno);
    flushed_.push_back({st.st_dev, st.st_ino, rc});
    return rc;
  }

 private:
  struct Flushed {
    dev_t dev;
    ino_t ino;
    APIRET rc;
  };
  std::vector<Flushed> flushed_;
};

// Makes a published move final on disk; the claim's table lock is held. A rename is
// flushed in the target and in its own directory; a committed copy's mark is removed
// once the target is flushed (one left by a crash is removed by recovery).
APIRET Finish(Claim& c, DirectoryFlushes& flushes) {
  if (c.fRenamed || !c.fHoldDurable)
    if (APIRET rc = flushes.Flush(c.holdfd)) return rc;
  if (c.fRenamed) return flushes.Flush(c.dirfd);
  std::string marked = MarkedName(c.hidden);
  AtClaimStep(kClaimRemoving, c.dir, c.name, marked);  // test hook
  if (StillClaimed(c, marked)) return NO_ERROR;        // not ours to remove, or left to recovery
  unlinkat(c.dirfd, marked.c_str(), 0);
  return NO_ERROR;
}

// Ends a claim: a published move made final, any other claim put back; the table
// lock is held.
APIRET End(HCLAIM hc, ULONG ulHow, DirectoryFlushes& flushes) {
  Claims& t = Table();
  auto it = t.live.find(hc);
  if (it == t.live.end()) return ERROR_INVALID_HANDLE;
  std::shared_ptr<Claim> c = std::move(it->second);
  t.live.erase(it);
  if (c->published) return Finish(*c, flushes);
  if (c->fUndecided) return ERROR_WRITE_FAULT;  // left on disk as it is, for recovery
  APIRET rc = Restore(*c);
  return rc == NO_ERROR && ulHow == CLAIM_REMOVE ? ERROR_INVALID_PARAMETER : rc;
}

// Publishes the hidden copy that a committed move left in holdfd under name, with the
// mover's rules for a file there (a different one keeps it waiting:
// ERROR_FILE_EXISTS), and flushes holdfd; NO_ERROR when no copy is left (it was
// published). fLook: only tells.
APIRET PublishLeftCopy(int holdfd, const std::string& copy, const std::string& name, bool fLook) {
  int fd = openat(holdfd, copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  // Gone: the copy took its name, maybe in a rename that is not on disk yet; the
  // target is flushed before the mark that decides the move can go.
  if (fd < 0 && errno == ENOENT)
    return fLook || fsync(holdfd) == 0 ? NO_ERROR : ApiretFromErrno(errno);
  if (fd < 0) return ApiretFromErrno(errno);
  constexpr ULONG ulOption = DCPY_EXISTING | DCPY_KEEPDIFFERENT;
  struct stat st;
  APIRET rc = fstat(fd, &st) != 0    ? ApiretFromErrno(errno)
              : !S_ISREG(st.st_mode) ? ERROR_ACCESS_DENIED
              : fLook                ? MayPublish(holdfd, name, fd, st, ulOption)
                                     : PublishInto(holdfd, copy, holdfd, name, fd, st, ulOption);
  close(fd);
  if (!rc && !fLook && fsync(holdfd) != 0) rc = ApiretFromErrno(errno);
  return rc;
}

// Removes the hidden copy of a move that was never committed, durably, before its
// claim goes back: a crash between the two leaves the claim to be put back again,
// never a copy that nothing names.
bool RemoveLeftCopy(int holdfd, const std::string& copy) {
  if (unlinkat(holdfd, copy.c_str(), 0) != 0) return errno == ENOENT;
  return fsync(holdfd) == 0;
}

}  // namespace

bool IsClaimCopyName(const char* pszName) {
  return strncmp(pszName, kCopyPrefix, sizeof kCopyPrefix - 1) == 0 &&
         NameAfterToken(pszName + sizeof kCopyPrefix - 1) != nullptr;
}

void RestoreClaimsForEnd() {
  Claims& t = Table();
  // Taken and never given back, as the temporaries' lock: the process ends at once.
  t.m.lock();
  t.ending = true;
  // A move whose file stands in its target already is finished, never put back: that
  // would hand it on twice. A copy in progress goes before its claim is put back.
  DirectoryFlushes flushes;
  for (const auto& [hc, c] : t.live) {
    if (c->published) {
      Finish(*c, flushes);
    } else if (!c->fUndecided) {
      RemoveCopy(*c);
      Restore(*c);
    }
  }
}

}  // namespace dos

APIRET DosClaimFile(PCSZ pszFile, PHCLAIM phc) {
  if (!pszFile || !*pszFile || !phc) return ERROR_INVALID_PARAMETER;
  *phc = 0;
  HCLAIM hc = 0;
  std::shared_ptr<dos::Claim> c;
  APIRET rc = dos::Take(dos::LiteralPath(pszFile), &hc, &c);
  if (rc) return rc;
  rc =
      dos::AdmitOpen(c->fd, dos::kRead, dos::kWrite, false, dos::kShareGraceMs, &c->ticket, &c->st);
  c->fAdmitted = rc == NO_ERROR;
  if (!rc) rc = dos::Guard(*c);
  if (rc) {
    DosReleaseClaim(hc, CLAIM_RESTORE);
    return rc;
  }
  *phc = hc;
  return NO_ERROR;
}

APIRET DosMoveClaimed(HCLAIM hc, PCSZ pszTarget, ULONG ulOption) {
  if (!pszTarget || !*pszTarget ||
      (ulOption & ~(DCPY_EXISTING | DCPY_FAILEAS | DCPY_KEEPDIFFERENT)))
    return ERROR_INVALID_PARAMETER;
  std::shared_ptr<dos::Claim> c = dos::Find(hc);
  if (!c) return ERROR_INVALID_HANDLE;
  int holdfd;
  if (APIRET rc = dos::OpenDirectory(dos::LiteralPath(pszTarget), &holdfd)) return rc;
  struct stat hold, home;
  if (fstat(holdfd, &hold) != 0 || fstat(c->dirfd, &home) != 0) {
    APIRET rc = dos::ApiretFromErrno(errno);
    close(holdfd);
    return rc;
  }
  if (hold.st_dev == home.st_dev && hold.st_ino == home.st_ino) {
    close(holdfd);
    return ERROR_CANNOT_COPY;  // its own directory: the move would hand it on again
  }
  {
    dos::Claims& t = dos::Table();
    std::lock_guard<std::mutex> lock(t.m);
    if (c->holdfd >= 0) close(c->holdfd);
    c->holdfd = holdfd;
  }
  // A file with other links stays where those links point: it is copied.
  APIRET rc = hold.st_dev == c->st.st_dev && c->st.st_nlink == 1 ? dos::RenameInto(*c, ulOption)
                                                                 : ERROR_NOT_SAME_DEVICE;
  if (rc != ERROR_NOT_SAME_DEVICE) return rc;
  return dos::CopyInto(*c, ulOption);
}

APIRET DosReleaseClaim(HCLAIM hc, ULONG ulHow) {
  APIRET rc = ERROR_INVALID_PARAMETER;
  DosReleaseClaims(1, &hc, ulHow, &rc);
  return rc;
}

APIRET DosReleaseClaims(ULONG cClaims, const HCLAIM* ahc, ULONG ulHow, APIRET* arc) {
  if ((ulHow != CLAIM_RESTORE && ulHow != CLAIM_REMOVE) || (cClaims > 0 && (!ahc || !arc)))
    return ERROR_INVALID_PARAMETER;
  dos::Claims& t = dos::Table();
  std::lock_guard<std::mutex> lock(t.m);
  dos::DirectoryFlushes flushes;
  APIRET rcFirst = NO_ERROR;
  for (ULONG i = 0; i < cClaims; ++i) {
    arc[i] = dos::End(ahc[i], ulHow, flushes);
    if (rcFirst == NO_ERROR) rcFirst = arc[i];
  }
  return rcFirst;
}

// A claim alive in any process is never taken for a stale one: its mover holds the
// file's lock. A claim is ended only by what is on disk: a mark, or the same bytes in
// the target, means its move finished; anything else goes back under its name.
APIRET DosRecoverClaims(PCSZ pszDirectory, PCSZ pszHold, ULONG flRecover, PFNLEFTOVER pfnEach,
                        PVOID pv, PLEFTOVERS pLeft) {
  if (!pszDirectory || !*pszDirectory || !pLeft || (flRecover & ~RECOVER_LOOK_ONLY))
    return ERROR_INVALID_PARAMETER;
  *pLeft = LEFTOVERS{};
  bool fLook = flRecover & RECOVER_LOOK_ONLY;
  std::string dir = dos::LiteralPath(pszDirectory);
  int dirfd, holdfd = -1;
  if (APIRET rc = dos::OpenDirectory(dir, &dirfd)) return rc;
  if (pszHold && *pszHold && dos::OpenDirectory(dos::LiteralPath(pszHold), &holdfd)) holdfd = -1;
  bool fChanged = false;
  bool fMarksDurable = fLook;
  APIRET rc = dos::ForEachOwnFile(
      dirfd, dir, dos::IsLeftoverName, [&](const char* hidden, int fd, const struct stat& st) {
        std::string name;
        dos::Leftover kind = dos::ParseHidden(hidden, &name);
        name = dos::ClaimedName(fd, name);
        ULONG ulFate;
        std::string copy = dos::CopyName(hidden);
        if (dos::IsOpenHere(st.st_dev, st.st_ino) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
          ulFate = LEFTOVER_BUSY;
        } else if (kind == dos::kMoved) {
          if (holdfd < 0) return;  // its copy may wait in a target not named here
          // A mark whose rename a crash may still lose would leave its claim beside
          // the published copy: the commit is made durable before the copy is named.
          if (!fMarksDurable && fsync(dirfd) != 0) return;
          fMarksDurable = true;
          APIRET rcCopy = dos::PublishLeftCopy(holdfd, copy, name, fLook);
          if (rcCopy && rcCopy != ERROR_FILE_EXISTS) return;
          if (!rcCopy && !fLook && unlinkat(dirfd, hidden, 0) != 0) return;
          ulFate = rcCopy ? LEFTOVER_WAITING : LEFTOVER_FINISHED;
          ++(rcCopy ? pLeft->cWaiting : pLeft->cFinished);
        } else if (holdfd >= 0 && !fLook && !dos::RemoveLeftCopy(holdfd, copy)) {
          return;
        } else if (holdfd >= 0 && dos::SameContent(holdfd, name, fd, st.st_size)) {
          if (!fLook && unlinkat(dirfd, hidden, 0) != 0) return;
          ulFate = LEFTOVER_FINISHED;
          ++pLeft->cFinished;
        } else {
          struct stat taken;
          int err = !fLook ? dos::RenameNoReplace(dirfd, hidden, name)
                    : fstatat(dirfd, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST
                                                                                     : 0;
          if (err && err != EEXIST) return;
          ulFate = err ? LEFTOVER_WAITING : LEFTOVER_PUT_BACK;
          ++(err ? pLeft->cWaiting : pLeft->cPutBack);
        }
        fChanged |= ulFate == LEFTOVER_FINISHED || ulFate == LEFTOVER_PUT_BACK;
        if (pfnEach) pfnEach((dir + "/" + hidden).c_str(), name.c_str(), ulFate, pv);
      });
  // A claim ended because its move finished must stay ended before the processor
  // can take the target's copy.
  if (fChanged && !fLook && fsync(dirfd) != 0 && rc == NO_ERROR) rc = dos::ApiretFromErrno(errno);
  close(dirfd);
  if (holdfd >= 0) close(holdfd);
  return rc;
}
