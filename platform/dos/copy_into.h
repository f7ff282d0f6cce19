// The durable copy behind DosCopy, for the layer's other ways into a directory.
#pragma once

#include "platform/dos/internal.h"

#include <sys/stat.h>

#include <string>

namespace dos {

// In-process conflicts are waited out this long, and longer while their holder runs:
// a scanner's test holds a file for an instant of its own time only.
constexpr int kShareGraceMs = 100;

// Whether the open file fd (source describes it) may be published under name in dirfd
// by DosCopy's rules for a file that stands there now: not the file itself
// (ERROR_CANNOT_COPY), and without DCPY_EXISTING nothing (ERROR_FILE_EXISTS), nor a
// directory, nor with DCPY_KEEPDIFFERENT different bytes.
APIRET MayPublish(int dirfd, const std::string& name, int fd, const struct stat& source,
                  ULONG ulOption);

// Writes the copy out of the source in: data, owner (as root), permission bits,
// modification time, then flush. ERROR_SHARING_VIOLATION when the source changed.
APIRET WriteCopy(int in, int out, const struct stat& source);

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
