// Claims: a file taken out of its directory for a move. The rename to a hidden name
// decides who moves the file (one claimant wins, a newcomer under the old name is
// never touched, a directory that cannot be changed refuses before anything is
// copied), and the read lease held until the claim ends proves that nobody wrote
// to the file meanwhile. A claim that its process could not end (a kill, a power
// cut, a name taken meanwhile) is put back by DosRecoverClaims.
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

namespace dos {
namespace {

// No mailer sends, and no scanner offers, a hidden name; the eight hex digits keep
// two claims of files of the same name apart.
constexpr char kPrefix[] = ".tavro-claim.";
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
  std::atomic<bool> published{false};

  ~Claim() {
    if (fd >= 0) {
      if (fLeased) fcntl(fd, F_SETLEASE, F_UNLCK);
      close(fd);
    }
    if (fAdmitted) LeaveOpen(ticket);
    if (dirfd >= 0) close(dirfd);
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

// The name a hidden claim name stands for; empty for any other name.
std::string NameInHiddenName(const char* hidden) {
  size_t cchPrefix = sizeof kPrefix - 1;
  if (strncmp(hidden, kPrefix, cchPrefix) != 0) return {};
  const char* token = hidden + cchPrefix;
  for (size_t i = 0; i < kTokenDigits; ++i)
    if (!isxdigit(static_cast<unsigned char>(token[i]))) return {};
  if (token[kTokenDigits] != '.') return {};
  return token + kTokenDigits + 1;
}

// The name the claimed file fd (hidden under hidden) stands for: from its attribute
// where its name was too long to stand whole in the hidden one.
std::string ClaimedName(int fd, const char* hidden) {
  std::string name = NameInHiddenName(hidden);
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

// Ends a claim: the file removed or put back, the claim forgotten.
APIRET End(HCLAIM hc, ULONG ulHow) {
  Claims& t = Table();
  std::shared_ptr<Claim> c;
  APIRET rc;
  {
    std::lock_guard<std::mutex> lock(t.m);
    auto it = t.live.find(hc);
    if (it == t.live.end()) return ERROR_INVALID_HANDLE;
    c = std::move(it->second);
    t.live.erase(it);
    if (ulHow == CLAIM_REMOVE) {
      AtClaimStep(kClaimRemoving, c->dir, c->name, c->hidden);  // test hook
      // Only the file claimed: a name that someone else has put back is left alone.
      struct stat st;
      rc = fstatat(c->dirfd, c->hidden.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
               ? ApiretFromErrno(errno)
           : st.st_dev != c->st.st_dev || st.st_ino != c->st.st_ino ? ERROR_FILE_NOT_FOUND
           : unlinkat(c->dirfd, c->hidden.c_str(), 0) == 0          ? NO_ERROR
                                                                    : ApiretFromErrno(errno);
    } else {
      rc = Restore(*c);
    }
  }
  if (ulHow == CLAIM_REMOVE && rc == NO_ERROR && fsync(c->dirfd) != 0) rc = ApiretFromErrno(errno);
  return rc;
}

}  // namespace

void RestoreClaimsForEnd() {
  Claims& t = Table();
  // Taken and never given back, as the temporaries' lock: the process ends at once.
  t.m.lock();
  t.ending = true;
  // A claim whose copy stands in the target already is left hidden: it is no loss,
  // and putting it back would hand it on twice.
  for (const auto& [hc, c] : t.live)
    if (!c->published) Restore(*c);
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
    dos::End(hc, CLAIM_RESTORE);
    return rc;
  }
  *phc = hc;
  return NO_ERROR;
}

APIRET DosCopyClaimed(HCLAIM hc, PCSZ pszTarget, ULONG ulOption) {
  if (!pszTarget || !*pszTarget ||
      (ulOption & ~(DCPY_EXISTING | DCPY_FAILEAS | DCPY_KEEPDIFFERENT)))
    return ERROR_INVALID_PARAMETER;
  std::shared_ptr<dos::Claim> c;
  {
    dos::Claims& t = dos::Table();
    std::lock_guard<std::mutex> lock(t.m);
    auto it = t.live.find(hc);
    if (it == t.live.end()) return ERROR_INVALID_HANDLE;
    c = it->second;
  }
  dos::CopyGuard guard{[&] { return dos::StillWhole(*c); }, &c->published};
  return dos::CopyIntoDirectory(c->fd, c->st, c->dir, dos::LiteralPath(pszTarget), c->name,
                                ulOption, guard);
}

APIRET DosReleaseClaim(HCLAIM hc, ULONG ulHow) {
  if (ulHow != CLAIM_RESTORE && ulHow != CLAIM_REMOVE) return ERROR_INVALID_PARAMETER;
  return dos::End(hc, ulHow);
}

// A claim alive in any process is never taken for a stale one: its mover holds the
// file's lock.
APIRET DosRecoverClaims(PCSZ pszDirectory, PULONG pcRecovered, PULONG pcLeft) {
  if (!pszDirectory || !*pszDirectory || !pcRecovered || !pcLeft) return ERROR_INVALID_PARAMETER;
  *pcRecovered = 0;
  *pcLeft = 0;
  return dos::ForEachOwnFile(
      pszDirectory, [](const char* name) { return !dos::NameInHiddenName(name).empty(); },
      [&](int dirfd, const char* hidden, int fd, const struct stat& st) {
        if (dos::IsOpenHere(st.st_dev, st.st_ino) || flock(fd, LOCK_EX | LOCK_NB) != 0) return;
        int err = dos::RenameNoReplace(dirfd, hidden, dos::ClaimedName(fd, hidden));
        if (err == 0) ++*pcRecovered;
        if (err == EEXIST) ++*pcLeft;
      });
}
