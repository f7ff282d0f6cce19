// The walk over a directory for the layer's own hidden files that a process left.
#pragma once

#include "platform/dos/internal.h"

#include <sys/stat.h>

#include <functional>

namespace dos {

// Hands fn every regular file of pszDirectory whose name wanted accepts, opened
// read-only (never through a link) and described by st; fn must not close fd.
// ERROR_PATH_NOT_FOUND when the directory is missing.
APIRET ForEachOwnFile(
    PCSZ pszDirectory, const std::function<bool(const char* name)>& wanted,
    const std::function<void(int dirfd, const char* name, int fd, const struct stat& st)>& fn);

}  // namespace dos
