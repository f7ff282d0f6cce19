// What the Control Program files share among themselves: path conversion, error
// mapping, tracked memory blocks, the layer's own threads and a small handle table.
// Private to platform/dos (tests and benchmarks may include it).
#pragma once

#include "platform/immortal.h"

#include "platform/dos.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace dos {

// ---- Paths (paths.cpp) --------------------------------------------------------
// A path given to the layer, exactly as given ("\" is part of a name); null gives "".
std::string LiteralPath(PCSZ psz);
// The directory part of a host path ("a/b" -> "a", "b" -> ".", "/b" -> "/").
std::string DirName(const std::string& path);
// The last component of a host path ("a/b" -> "b", "a/b/" -> "b").
std::string BaseName(const std::string& path);

// ---- Private names (private_dir.cpp) ---------------------------------------------
// A directory that only this user can enter, the same for every process of the user:
// $XDG_RUNTIME_DIR/tavro, else tavro-<uid> in $TMPDIR or /tmp, its owner and mode
// checked before use. Found once per process.
APIRET PrivateDirectory(std::string* dir);

// ---- Directory listings (listing.cpp) --------------------------------------------
// The entries of a directory but "." and ".." that a name filter takes (every one
// for a null filter), in the directory's order, later arrivals after them: each name
// (zero-terminated, at its offset in names) and its type as the directory records
// it (DT_REG, DT_DIR, DT_LNK, ..., DT_UNKNOWN when the file system does not say).
struct Listing {
  struct Entry {
    uint32_t name;
    unsigned char type;
  };
  std::vector<char> names;
  std::vector<Entry> entries;
};
using NameFilter = PFNNAMEFILTER;
// The listing of a directory: 0, or the errno value of a failed open or read. A
// listing is shared and never changes; the layer keeps the latest one for each
// directory and filter and brings it up to date from the directory's events.
int ListDirectory(const std::string& dir, NameFilter filter,
                  std::shared_ptr<const Listing>* listing);
// Whether the layer keeps that listing up to date from the directory's events; not
// on a file system whose changes it cannot see.
// When the kept listing of dir and filter is up to date and empty: hev will be posted
// once as soon as a name the filter takes may have arrived, and true. False when the
// listing shows a name, or is not kept (a file system whose changes are not seen).
bool PostOnArrival(const std::string& dir, NameFilter filter, HEV hev);
// Begins or ends this thread's pass (DosBeginSearchPass): within one, a listing is
// brought up to date by the pass's beginning, not by each call.
void BeginListingPass();
void EndListingPass();
// Waits until a directory of this thread's last pass changed since that pass began:
// true then, false after ulTimeout milliseconds (SEM_INDEFINITE_WAIT: no limit). Where
// the pass searched a directory whose changes are not seen (DosWaitSearchChange),
// false after a second at most.
bool WaitForListingChange(ULONG ulTimeout);
// Whether inotify sees every change of a file system of this type (statfs f_type):
// local ones, not a file server's.
bool ChangesSeenByInotify(unsigned long ulFsType);
// Tests: how the cache looks at a directory (null: stat), to give it any time stamps,
// and at its file system (null: fstatfs), to give it any type.
void SetDirectoryStatForTest(int (*pfnStat)(const char*, struct stat*));
void SetFileSystemStatForTest(int (*pfnStatfs)(int, struct statfs*));

// ---- Errors (errors.cpp) ------------------------------------------------------
// The return code for an errno value, as the callers of the layer know them.
APIRET ApiretFromErrno(int err);
// For a path that does not exist: ERROR_FILE_NOT_FOUND when its directory exists,
// ERROR_PATH_NOT_FOUND when the directory does not.
APIRET MissingError(const std::string& path);

// ---- Memory (memory.cpp) ------------------------------------------------------
// A zero-filled block that DosFreeMem releases; nullptr when the heap is full.
void* AllocBlock(size_t cb);

// ---- Threads (threads.cpp) ------------------------------------------------------
// Starts fn(arg) on a detached thread of the layer's own with every signal blocked.
bool StartInternalThread(void (*fn)(void*), void* arg, size_t cbStack = 256 * 1024);
// The calling thread's kernel thread id.
pid_t CurrentTid();

// ---- Handles ------------------------------------------------------------------------
// Handles of one kind: non-zero numbers from their own range, so a handle of one
// kind is never mistaken for another. Objects are shared, so a close while another
// thread still uses the object is safe.
template <class T>
class HandleTable {
 public:
  explicit HandleTable(ULONG base) : next_(base), base_(base) {}
  ULONG Add(std::shared_ptr<T> p) {
    std::lock_guard<std::mutex> lock(m_);
    ULONG h;
    do {
      h = next_++;
      if (next_ >= base_ + 0x0FFFFFFFu) next_ = base_;
    } while (h == 0 || map_.count(h));
    map_.emplace(h, std::move(p));
    return h;
  }
  std::shared_ptr<T> Get(ULONG h) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = map_.find(h);
    return it == map_.end() ? nullptr : it->second;
  }
  std::shared_ptr<T> Remove(ULONG h) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = map_.find(h);
    if (it == map_.end()) return nullptr;
    auto p = std::move(it->second);
    map_.erase(it);
    return p;
  }
  template <class Pred>
  void RemoveIf(Pred pred) {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = map_.begin(); it != map_.end();) it = pred(*it->second) ? map_.erase(it) : ++it;
  }

 private:
  std::mutex m_;
  std::unordered_map<ULONG, std::shared_ptr<T>> map_;
  ULONG next_;
  ULONG base_;
};

using platform::Immortal;

}  // namespace dos
