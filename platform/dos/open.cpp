// Opening, reading, writing and closing files. A handle is the file descriptor; the
// share table knows what each open allows others. Linux has no mandatory share
// modes, so other processes are tested when the file is opened (a file that the
// mailer still writes fails) and not kept out afterwards.
#include "platform/dos/share.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace dos {
namespace {

struct Files {
  std::mutex m;
  std::unordered_map<int, uint64_t> tickets;  // descriptor -> its place in the share table
};

Files& Handles() {
  return Immortal<Files>();
}

// The standard handles 0 to 2 are the process's own and may be read and written.
bool Known(HFILE h) {
  if (h <= 2) return true;
  Files& f = Handles();
  std::lock_guard<std::mutex> lock(f.m);
  return f.tickets.count(static_cast<int>(h)) != 0;
}

bool ValidOpen(ULONG fsOpenFlags, ULONG fsOpenMode) {
  ULONG access = fsOpenMode & 0x7, share = fsOpenMode & 0x70;
  ULONG ifExists = fsOpenFlags & 0x0F, ifNew = fsOpenFlags & 0xF0;
  return access <= OPEN_ACCESS_READWRITE && share >= OPEN_SHARE_DENYREADWRITE &&
         share <= OPEN_SHARE_DENYNONE && ifExists <= OPEN_ACTION_REPLACE_IF_EXISTS &&
         ifNew <= OPEN_ACTION_CREATE_IF_NEW && (ifExists || ifNew) && !(fsOpenFlags & ~0xFFu);
}

}  // namespace
}  // namespace dos

// Never through a symbolic link as the last component: a link planted in a
// directory that TAVRO empties must not hand it any file of the system.
APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID /*peaop2: no extended attributes*/) {
  if (!pszFileName || !phf || !dos::ValidOpen(fsOpenFlags, fsOpenMode))
    return ERROR_INVALID_PARAMETER;
  std::string path = dos::LiteralPath(pszFileName);
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  ULONG access = fsOpenMode & 0x7;
  ULONG ifExists = fsOpenFlags & 0x0F;
  bool mayCreate = (fsOpenFlags & 0xF0) == OPEN_ACTION_CREATE_IF_NEW;
  int flags = (access == OPEN_ACCESS_READONLY    ? O_RDONLY
               : access == OPEN_ACCESS_WRITEONLY ? O_WRONLY
                                                 : O_RDWR) |
              O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = -1;
  bool created = false;
  for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {  // another creator may race us
    fd = open(path.c_str(), flags);
    if (fd >= 0) break;
    if (errno == ELOOP) return ERROR_IS_SYMBOLIC_LINK;
    if (errno != ENOENT) return dos::ApiretFromErrno(errno);
    if (!mayCreate) {
      APIRET missing = dos::MissingError(path);
      return missing == ERROR_FILE_NOT_FOUND ? ERROR_OPEN_FAILED : missing;
    }
    fd = open(path.c_str(), flags | O_CREAT | O_EXCL, (ulAttribute & FILE_READONLY) ? 0444 : 0666);
    created = fd >= 0;
    if (fd < 0 && errno != EEXIST)
      return errno == ENOENT ? ERROR_PATH_NOT_FOUND : dos::ApiretFromErrno(errno);
  }
  if (fd < 0) return ERROR_OPEN_FAILED;
  if (!created && ifExists == OPEN_ACTION_FAIL_IF_EXISTS) {
    close(fd);
    return ERROR_OPEN_FAILED;
  }
  unsigned rights = access == OPEN_ACCESS_READONLY    ? dos::kRead
                    : access == OPEN_ACCESS_WRITEONLY ? dos::kWrite
                                                      : dos::kRead | dos::kWrite;
  uint64_t ticket;
  struct stat st;
  APIRET rc =
      dos::AdmitOpen(fd, rights, dos::DeniedBy(fsOpenMode & 0x70), !created, 0, &ticket, &st);
  if (rc) {
    close(fd);
    return rc;
  }
  ULONG action = created ? FILE_CREATED : FILE_EXISTED;
  bool replace = !created && ifExists == OPEN_ACTION_REPLACE_IF_EXISTS;
  if (replace || (created && cbFile)) {  // only now: a file in use is never truncated
    if (ftruncate(fd, cbFile) != 0) {
      rc = dos::ApiretFromErrno(errno);
      dos::LeaveOpen(ticket);
      close(fd);
      return rc;
    }
    if (replace) action = FILE_TRUNCATED;
  }
  {
    dos::Files& files = dos::Handles();
    std::lock_guard<std::mutex> lock(files.m);
    files.tickets[fd] = ticket;
  }
  *phf = static_cast<HFILE>(fd);
  if (pulAction) *pulAction = action;
  return NO_ERROR;
}

APIRET DosClose(HFILE hFile) {
  uint64_t ticket;
  {
    dos::Files& files = dos::Handles();
    std::lock_guard<std::mutex> lock(files.m);
    auto it = files.tickets.find(static_cast<int>(hFile));
    if (it == files.tickets.end()) return ERROR_INVALID_HANDLE;
    ticket = it->second;
    files.tickets.erase(it);
  }
  dos::LeaveOpen(ticket);
  return close(static_cast<int>(hFile)) == 0 || errno == EINTR ? NO_ERROR
                                                               : dos::ApiretFromErrno(errno);
}

APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual) {
  if (!pcbActual || (cbRead && !pBuffer)) return ERROR_INVALID_PARAMETER;
  if (!dos::Known(hFile)) return ERROR_INVALID_HANDLE;
  ssize_t n;
  do n = read(static_cast<int>(hFile), pBuffer, cbRead);
  while (n < 0 && errno == EINTR);
  *pcbActual = n < 0 ? 0 : static_cast<ULONG>(n);
  return n < 0 ? dos::ApiretFromErrno(errno) : NO_ERROR;
}

APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, PULONG pcbActual) {
  if (!pcbActual || (cbWrite && !pBuffer)) return ERROR_INVALID_PARAMETER;
  if (!dos::Known(hFile)) return ERROR_INVALID_HANDLE;
  ULONG done = 0;
  while (done < cbWrite) {
    ssize_t n =
        write(static_cast<int>(hFile), static_cast<const char*>(pBuffer) + done, cbWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *pcbActual = done;
      return n < 0 ? dos::ApiretFromErrno(errno) : ERROR_DISK_FULL;
    }
    done += static_cast<ULONG>(n);
  }
  *pcbActual = done;
  return NO_ERROR;
}
