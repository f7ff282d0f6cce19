// The durable copy behind DosCopy, for the layer's other ways into a directory.
#pragma once

#include "platform/dos/internal.h"

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <string>

namespace dos {

// In-process conflicts are waited out this long: a scanner's test holds a file for
// an instant only.
constexpr int kShareGraceMs = 100;

// What a copy asks of its caller on the way.
struct CopyGuard {
  // Asked once the copy is flushed and before it is published: a non-zero answer
  // gives the copy up with that return code.
  std::function<APIRET()> stillWhole;
  // Set once the copy stands under its final name.
  std::atomic<bool>* published = nullptr;
};

// Copies the admitted regular file in (source describes it; it lives in sourceDir)
// into the directory targetDir under name, with DosCopy's options and results.
APIRET CopyIntoDirectory(int in, const struct stat& source, const std::string& sourceDir,
                         const std::string& targetDir, const std::string& name, ULONG ulOption,
                         const CopyGuard& guard);

// The same into the open directory dirfd, which is not the source's own.
APIRET CopyIntoOpenDirectory(int in, const struct stat& source, int dirfd, const std::string& name,
                             ULONG ulOption, const CopyGuard& guard);

// Puts the finished file from (in fromDirfd; fd is open on it, source describes it)
// under name in dirfd. An existing target is replaced, unless DCPY_KEEPDIFFERENT
// finds its content different; where there was no target, one that appears
// meanwhile is never overwritten unseen. ERROR_NOT_SAME_DEVICE where the two
// directories lie on different file systems.
APIRET PublishInto(int fromDirfd, const std::string& from, int dirfd, const std::string& name,
                   int fd, const struct stat& source, ULONG ulOption);

// Whether the file name in dirfd has exactly the size bytes of the open file fd; what
// cannot be read counts as different.
bool SameContent(int dirfd, const std::string& name, int fd, off_t size);

}  // namespace dos
