// Directory search: one entry per call, old-style wildcards in the last component.
#include "platform/dos/internal.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>

namespace dos {
namespace {

struct Search {
  std::mutex m;
  // Null for a search without wildcards: its one entry is found at once.
  std::shared_ptr<const Listing> listing;
  size_t next = 0;  // the entry of the listing to look at next
  std::string dir;
  std::string pattern;
  bool fEveryName = false;  // the pattern matches every name: no need to try it
  ULONG attributes = 0;
  bool fFull = true;  // FIL_STANDARD: sizes and dates too
};

// Search handles: HDIR_SYSTEM (1) is the process's one default handle; HDIR_CREATE
// hands out new ones from 2 on.
struct Searches {
  std::mutex m;
  std::unordered_map<HDIR, std::shared_ptr<Search>> open;
  HDIR next = 2;
};

Searches& Table() {
  return Immortal<Searches>();
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// What is left of a pattern may match the end of a name: stars, or ".*" ("name.*"
// finds "name" too, so "*.*" finds every name).
bool MatchesEnd(const char* p) {
  while (*p == '*') ++p;
  if (p[0] == '.' && p[1] == '*') ++p;
  while (*p == '*') ++p;
  return *p == 0;
}

// "*" any run of characters, "?" exactly one; letters match without regard to case,
// as on the old platform's file systems.
bool Match(const char* p, const char* n) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p && (*p == '?' || Lower(*p) == Lower(*n))) {
      ++p;
      ++n;
    } else if (star) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  return MatchesEnd(p);
}

// A pattern that ends in "." finds names without an extension ("*." finds "NOEXT").
bool WildMatch(const std::string& pattern, const char* name) {
  if (pattern.size() > 1 && pattern.back() == '.' && pattern[pattern.size() - 2] != '.')
    return strchr(name, '.') == nullptr &&
           Match(pattern.substr(0, pattern.size() - 1).c_str(), name);
  return Match(pattern.c_str(), name);
}

// "*", "*.*" and the like: a star and then what may match the end of any name.
bool MatchesEveryName(const std::string& pattern) {
  return pattern[0] == '*' && MatchesEnd(pattern.c_str());
}

bool HasWildcards(const std::string& s) {
  return s.find_first_of("*?") != std::string::npos;
}

// What an entry is, as far as a search cares. kAsk: the directory does not say
// (a symbolic link, or a file system that leaves the type unknown).
enum class Kind { kFile, kDirectory, kNever, kAsk };

Kind KindOfDirent(unsigned char type) {
  switch (type) {
    case DT_REG:
      return Kind::kFile;
    case DT_DIR:
      return Kind::kDirectory;
    case DT_LNK:
    case DT_UNKNOWN:
      return Kind::kAsk;
    default:
      return Kind::kNever;  // sockets, pipes and devices are never found
  }
}

Kind KindOfMode(mode_t mode) {
  return S_ISDIR(mode) ? Kind::kDirectory : S_ISREG(mode) ? Kind::kFile : Kind::kNever;
}

// The attributes that the kind and the name give; FILE_READONLY needs the mode.
ULONG KindAttributes(const char* name, Kind kind) {
  ULONG attr = kind == Kind::kDirectory ? FILE_DIRECTORY : FILE_ARCHIVED;
  if (name[0] == '.') attr |= FILE_HIDDEN;
  return attr;
}

// The attributes of an entry, or false for one that a search never returns.
bool EntryAttributes(const char* name, const struct stat& st, ULONG* attr) {
  Kind kind = KindOfMode(st.st_mode);
  if (kind == Kind::kNever) return false;
  *attr = KindAttributes(name, kind);
  if (!(st.st_mode & S_IWUSR)) *attr |= FILE_READONLY;
  return true;
}

// An entry is found when it has every MUST_HAVE_ attribute asked for and no hidden,
// system or directory attribute that the search does not allow.
bool Wanted(ULONG attr, ULONG flAttribute) {
  const ULONG special = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
  ULONG must = (flAttribute >> 8) & (special | FILE_READONLY | FILE_ARCHIVED);
  return (attr & special & ~flAttribute) == 0 && (attr & must) == must;
}

void ToFdate(const timespec& ts, FDATE* date, FTIME* time) {
  tm t{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &t);
  if (t.tm_year < 80 || t.tm_year > 80 + 127) {  // the format holds 1980 to 2107
    bool early = t.tm_year < 80;
    t.tm_year = early ? 80 : 80 + 127;
    t.tm_mon = early ? 0 : 11;
    t.tm_mday = early ? 1 : 31;
    t.tm_hour = early ? 0 : 23;
    t.tm_min = early ? 0 : 59;
    t.tm_sec = early ? 0 : 58;
  }
  date->day = static_cast<USHORT>(t.tm_mday);
  date->month = static_cast<USHORT>(t.tm_mon + 1);
  date->year = static_cast<USHORT>(t.tm_year - 80);
  time->twosecs = static_cast<USHORT>(t.tm_sec / 2);
  time->minutes = static_cast<USHORT>(t.tm_min);
  time->hours = static_cast<USHORT>(t.tm_hour);
}

ULONG Saturate(long long n) {
  return n > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<ULONG>(n);
}

// The FIL_NAMEONLY record: name and attributes, everything else zero.
void FillName(PFILEFINDBUF3 buf, const char* name, ULONG attr) {
  memset(buf, 0, sizeof *buf);
  buf->attrFile = attr;
  size_t len = strnlen(name, CCHMAXPATHCOMP - 1);
  buf->cchName = static_cast<UCHAR>(len);
  memcpy(buf->achName, name, len);
}

void Fill(PFILEFINDBUF3 buf, const char* name, const struct stat& st, ULONG attr) {
  FillName(buf, name, attr);
  ToFdate(st.st_mtim, &buf->fdateCreation, &buf->ftimeCreation);  // no creation time here
  ToFdate(st.st_atim, &buf->fdateLastAccess, &buf->ftimeLastAccess);
  ToFdate(st.st_mtim, &buf->fdateLastWrite, &buf->ftimeLastWrite);
  buf->cbFile = Saturate(st.st_size);
  buf->cbFileAlloc = Saturate(static_cast<long long>(st.st_blocks) * 512);
}

// The record of an entry that was looked at, at either level.
void FillFound(PFILEFINDBUF3 buf, const char* name, const struct stat& st, ULONG attr, bool fFull,
               ULONG flAttribute) {
  if (fFull) {
    Fill(buf, name, st, attr);
  } else {
    FillName(buf, name, flAttribute & MUST_HAVE_READONLY ? attr : attr & ~FILE_READONLY);
  }
}

// The next matching entry of a wildcard search. Symbolic links are followed; a
// dangling one, "." and ".." are never found; hidden names only when asked for.
// The directory's own record of each entry's type decides most entries; an entry
// is looked at only when that does not suffice or its details are wanted.
APIRET Next(Search& s, PFILEFINDBUF3 buf) {
  if (!s.listing) return ERROR_NO_MORE_FILES;
  const bool fMode = s.fFull || (s.attributes & MUST_HAVE_READONLY);
  std::string path;
  while (s.next < s.listing->entries.size()) {
    const Listing::Entry& entry = s.listing->entries[s.next++];
    const char* name = &s.listing->names[entry.name];
    if (!s.fEveryName && !WildMatch(s.pattern, name)) continue;
    Kind kind = KindOfDirent(entry.type);
    if (kind == Kind::kNever) continue;
    if (kind != Kind::kAsk &&
        !Wanted(KindAttributes(name, kind), s.attributes & ~MUST_HAVE_READONLY))
      continue;
    if (kind != Kind::kAsk && !fMode) {
      FillName(buf, name, KindAttributes(name, kind));
      return NO_ERROR;
    }
    struct stat st;
    ULONG attr;
    path.assign(s.dir).append("/").append(name);
    if (stat(path.c_str(), &st) != 0 || !EntryAttributes(name, st, &attr) ||
        !Wanted(attr, s.attributes))
      continue;
    FillFound(buf, name, st, attr, s.fFull, s.attributes);
    return NO_ERROR;
  }
  s.listing = nullptr;
  return ERROR_NO_MORE_FILES;
}

// A name without wildcards is looked up as it stands; named explicitly, a name
// that begins with "." counts as found (an inbound directory such as ~/.ftn/in).
APIRET Exact(const std::string& path, ULONG flAttribute, bool fFull, NameFilter filter,
             PFILEFINDBUF3 buf) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return MissingError(path) == ERROR_FILE_NOT_FOUND ? ERROR_NO_MORE_FILES
                                                        : ERROR_PATH_NOT_FOUND;
    return errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ApiretFromErrno(errno);
  }
  std::string name = BaseName(path);
  ULONG attr;
  if ((filter && !filter(name.c_str())) || !EntryAttributes(name.c_str(), st, &attr) ||
      !Wanted(attr & ~FILE_HIDDEN, flAttribute))
    return ERROR_NO_MORE_FILES;
  FillFound(buf, name.c_str(), st, attr, fFull, flAttribute);
  return NO_ERROR;
}

}  // namespace
}  // namespace dos

APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    PULONG pcFileNames, ULONG ulInfoLevel) {
  return DosFindFirstFiltered(pszFileSpec, phdir, flAttribute, pfindbuf, cbBuf, pcFileNames,
                              ulInfoLevel, nullptr);
}

APIRET DosFindFirstFiltered(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf,
                            ULONG cbBuf, PULONG pcFileNames, ULONG ulInfoLevel,
                            PFNNAMEFILTER pfnFilter) {
  if (!pszFileSpec || !phdir || !pfindbuf || !pcFileNames || *pcFileNames == 0 ||
      cbBuf < sizeof(FILEFINDBUF3) || (ulInfoLevel != FIL_STANDARD && ulInfoLevel != FIL_NAMEONLY))
    return ERROR_INVALID_PARAMETER;
  auto& table = dos::Table();
  HDIR hdir = *phdir;
  {
    std::lock_guard<std::mutex> lock(table.m);
    if (hdir == HDIR_SYSTEM) {
      table.open.erase(HDIR_SYSTEM);  // a new search on the default handle ends the last one
    } else if (hdir != HDIR_CREATE) {
      if (!table.open.erase(hdir)) return ERROR_INVALID_HANDLE;
    }
  }
  *pcFileNames = 0;
  std::string wanted = dos::LiteralPath(pszFileSpec);
  if (wanted.empty()) return ERROR_PATH_NOT_FOUND;
  auto search = std::make_shared<dos::Search>();
  auto* buf = static_cast<PFILEFINDBUF3>(pfindbuf);
  std::string last = dos::BaseName(wanted);
  APIRET rc;
  if (!dos::HasWildcards(last)) {
    rc = dos::Exact(wanted, flAttribute, ulInfoLevel == FIL_STANDARD, pfnFilter, buf);
  } else {
    // Wildcards count in the last component only: the directory is taken as written.
    std::string dir = dos::DirName(wanted);
    int err = dos::ListDirectory(dir, pfnFilter, &search->listing);
    if (err)
      return err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : dos::ApiretFromErrno(err);
    search->dir = dir;
    search->pattern = last;
    search->fEveryName = dos::MatchesEveryName(last);
    search->attributes = flAttribute;
    search->fFull = ulInfoLevel == FIL_STANDARD;
    rc = dos::Next(*search, buf);
  }
  if (rc) return rc;  // a failed search leaves nothing open
  std::lock_guard<std::mutex> lock(table.m);
  if (hdir == HDIR_CREATE) {
    while (table.open.count(table.next) || table.next < 2) ++table.next;
    hdir = table.next++;
  }
  table.open[hdir] = std::move(search);
  *phdir = hdir;
  *pcFileNames = 1;
  return NO_ERROR;
}

APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames) {
  if (!pfindbuf || !pcFilenames || *pcFilenames == 0 || cbfindbuf < sizeof(FILEFINDBUF3))
    return ERROR_INVALID_PARAMETER;
  std::shared_ptr<dos::Search> search;
  {
    auto& table = dos::Table();
    std::lock_guard<std::mutex> lock(table.m);
    auto it = table.open.find(hDir);
    if (it == table.open.end()) return ERROR_INVALID_HANDLE;
    search = it->second;
  }
  std::lock_guard<std::mutex> lock(search->m);
  APIRET rc = dos::Next(*search, static_cast<PFILEFINDBUF3>(pfindbuf));
  *pcFilenames = rc ? 0 : 1;
  return rc;
}

APIRET DosFindClose(HDIR hDir) {
  auto& table = dos::Table();
  std::shared_ptr<dos::Search> search;
  {
    std::lock_guard<std::mutex> lock(table.m);
    auto it = table.open.find(hDir);
    if (it == table.open.end()) return ERROR_INVALID_HANDLE;
    search = std::move(it->second);
    table.open.erase(it);
  }
  std::lock_guard<std::mutex> lock(search->m);  // a DosFindNext in progress finishes first
  return NO_ERROR;
}

APIRET DosBeginSearchPass(void) {
  dos::BeginListingPass();
  return NO_ERROR;
}

APIRET DosEndSearchPass(void) {
  dos::EndListingPass();
  return NO_ERROR;
}

APIRET DosWaitSearchChange(ULONG ulTimeout) {
  return dos::WaitForListingChange(ulTimeout) ? NO_ERROR : ERROR_TIMEOUT;
}
