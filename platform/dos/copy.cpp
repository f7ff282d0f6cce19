// A durable copy into a directory. The data goes to a hidden temporary name in the
// target directory, is flushed to disk and only then renamed over the final name,
// and the directory is flushed: after a crash at any moment the final name holds
// the old file or the whole new one. The caller deletes the source once this
// returns 0, so every doubt ends in an error.
#include "platform/dos/copy_into.h"
#include "platform/dos/claim_steps.h"
#include "platform/dos/copy_temporaries.h"
#include "platform/dos/own_files.h"
#include "platform/dos/share.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace dos {
namespace {

constexpr size_t kChunk = 1 << 30;

bool Fallback(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP ||
         err == EBADF || err == EPERM;
}

// Copies size bytes from the start of in to out: a reflink where the file system
// shares blocks, else copy_file_range (short counts, not across file systems), else
// sendfile, else read and write. Returns 0 or errno; *copied holds the bytes written.
int CopyData(int in, int out, off_t size, off_t* copied) {
  *copied = 0;
  if (size > 0 && ioctl(out, FICLONE, in) == 0) {
    *copied = size;
    return 0;
  }
  enum { kRange, kSendfile, kReadWrite } way = kRange;
  std::unique_ptr<char[]> buffer;
  while (*copied < size) {
    size_t want = static_cast<size_t>(size - *copied) < kChunk ? size - *copied : kChunk;
    off_t inOff = *copied, outOff = *copied;
    ssize_t n;
    if (way == kRange) {
      n = copy_file_range(in, &inOff, out, &outOff, want, 0);
    } else if (way == kSendfile) {
      if (lseek(out, *copied, SEEK_SET) < 0) return errno;
      n = sendfile(out, in, &inOff, want);
    } else {
      if (!buffer) buffer.reset(new char[1 << 20]);
      n = pread(in, buffer.get(), want < (1 << 20) ? want : (1 << 20), *copied);
      for (ssize_t done = 0; n > 0 && done < n;) {
        ssize_t w = pwrite(out, buffer.get() + done, n - done, *copied + done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : ENOSPC;
        done += w;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && way != kReadWrite && Fallback(errno)) {
      way = way == kRange ? kSendfile : kReadWrite;
      continue;
    }
    if (n < 0) return errno;
    if (n == 0) break;  // the source became shorter: the caller sees the count
    *copied += n;
  }
  return 0;
}

}  // namespace

bool SameContent(int dirfd, const std::string& name, int fd, off_t size) {
  int other = openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (other < 0) return false;  // what cannot be read counts as different
  struct stat st;
  bool same = fstat(other, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size;
  constexpr size_t kBlock = 1 << 16;
  std::unique_ptr<char[]> a(new char[kBlock]), b(new char[kBlock]);
  for (off_t pos = 0; same && pos < size;) {
    size_t want = static_cast<size_t>(size - pos) < kBlock ? size - pos : kBlock;
    ssize_t na = pread(fd, a.get(), want, pos), nb = pread(other, b.get(), want, pos);
    same = na > 0 && na == nb && memcmp(a.get(), b.get(), static_cast<size_t>(na)) == 0;
    pos += na > 0 ? na : 0;
  }
  close(other);
  return same;
}

APIRET PublishInto(int fromDirfd, const std::string& from, int dirfd, const std::string& name,
                   int fd, const struct stat& source, ULONG ulOption) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    struct stat target;
    if (fstatat(dirfd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
      if (APIRET rc = MayPublish(dirfd, name, fd, source, ulOption)) return rc;
      if (renameat(fromDirfd, from.c_str(), dirfd, name.c_str()) == 0) return NO_ERROR;
    } else if (errno == ENOENT) {
      AtClaimStep(kClaimPublishing, "", name, from);  // test hook
      if (renameat2(fromDirfd, from.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) == 0)
        return NO_ERROR;
      // No RENAME_NOREPLACE here: a link never replaces. Between the two calls the file
      // has both names, the one it comes from and its new one.
      if ((errno == EINVAL || errno == ENOSYS) &&
          linkat(fromDirfd, from.c_str(), dirfd, name.c_str(), 0) == 0) {
        unlinkat(fromDirfd, from.c_str(), 0);
        return NO_ERROR;
      }
      if (errno == EEXIST) continue;  // a file came meanwhile: its rules apply
    }
    return errno == EXDEV ? ERROR_NOT_SAME_DEVICE : ApiretFromErrno(errno);
  }
  return ERROR_FILE_EXISTS;
}

APIRET MayPublish(int dirfd, const std::string& name, int fd, const struct stat& source,
                  ULONG ulOption) {
  struct stat target;
  if (fstatat(dirfd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) return NO_ERROR;
  if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) return ERROR_CANNOT_COPY;
  if (!(ulOption & DCPY_EXISTING)) return ERROR_FILE_EXISTS;
  if (S_ISDIR(target.st_mode)) return ERROR_ACCESS_DENIED;
  if ((ulOption & DCPY_KEEPDIFFERENT) && !SameContent(dirfd, name, fd, source.st_size))
    return ERROR_FILE_EXISTS;
  return NO_ERROR;
}

APIRET WriteCopy(int in, int out, const struct stat& source) {
  off_t copied;
  int err = CopyData(in, out, source.st_size, &copied);
  if (err) return ApiretFromErrno(err);
  struct stat now, written;
  if (fstat(in, &now) != 0 || fstat(out, &written) != 0) return ApiretFromErrno(errno);
  if (copied != source.st_size || written.st_size != source.st_size ||
      now.st_size != source.st_size || now.st_mtim.tv_sec != source.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != source.st_mtim.tv_nsec)
    return ERROR_SHARING_VIOLATION;  // someone changed the source while it was copied
  if (geteuid() == 0 && fchown(out, source.st_uid, source.st_gid) != 0) {
    // keeping the owner is a courtesy to the mail processor's user; some file
    // systems have no owners
  }
  const timespec times[2] = {source.st_atim, source.st_mtim};
  if (fchmod(out, source.st_mode & 0777) != 0 || futimens(out, times) != 0 || fsync(out) != 0)
    return ApiretFromErrno(errno);
  return NO_ERROR;
}

namespace {

// DosCopy into the open directory dirfd, which is not the source's own.
APIRET CopyIntoOpenDirectory(int in, const struct stat& source, int dirfd, const std::string& name,
                             ULONG ulOption) {
  if (APIRET rc = MayPublish(dirfd, name, in, source, ulOption)) return rc;
  int out = -1;
  return WriteAndPublish(
      dirfd,
      [&](int fd) {
        out = fd;
        return WriteCopy(in, fd, source);
      },
      [&](const std::string& temp) {
        return PublishInto(dirfd, temp, dirfd, name, out, source, ulOption);
      });
}

// Copies the admitted regular file in (source describes it; it lives in sourceDir)
// into the directory targetDir under name, with DosCopy's options and results.
APIRET CopyIntoDirectory(int in, const struct stat& source, const std::string& sourceDir,
                         const std::string& targetDir, const std::string& name, ULONG ulOption) {
  int dirfd;
  APIRET rc = OpenDirectory(targetDir, &dirfd);
  if (rc) return rc;
  struct stat target, home;
  if (fstat(dirfd, &target) != 0) {
    rc = ApiretFromErrno(errno);
  } else if (stat(sourceDir.c_str(), &home) == 0 && home.st_dev == target.st_dev &&
             home.st_ino == target.st_ino) {
    rc = ERROR_CANNOT_COPY;  // the file onto itself: the delete that follows would lose it
  } else {
    rc = CopyIntoOpenDirectory(in, source, dirfd, name, ulOption);
  }
  close(dirfd);
  return rc;
}

}  // namespace
}  // namespace dos

// pszTarget names the directory; the copy takes the source's own name there.
// Without DCPY_EXISTING an existing target fails with ERROR_FILE_EXISTS; a target
// that is not a directory with ERROR_PATH_NOT_FOUND; the source's own directory as
// the target with ERROR_CANNOT_COPY. DCPY_APPEND is not supported.
APIRET DosCopy(PCSZ pszSource, PCSZ pszTarget, ULONG ulOption) {
  if (!pszSource || !*pszSource || !pszTarget || !*pszTarget ||
      (ulOption & ~(DCPY_EXISTING | DCPY_FAILEAS | DCPY_KEEPDIFFERENT)))
    return ERROR_INVALID_PARAMETER;
  std::string source = dos::LiteralPath(pszSource);
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : dos::ApiretFromErrno(errno);
  uint64_t ticket;
  struct stat st;
  APIRET rc = dos::AdmitOpen(in, dos::kRead, dos::kWrite, true, dos::kShareGraceMs, &ticket, &st);
  if (!rc) {
    rc = dos::CopyIntoDirectory(in, st, dos::DirName(source), dos::LiteralPath(pszTarget),
                                dos::BaseName(source), ulOption);
    dos::LeaveOpen(ticket);
  }
  close(in);
  return rc;
}
