// The walk over a directory for the layer's own hidden files that a process left.
#pragma once

#include "platform/dos/internal.h"

#include <sys/stat.h>

#include <functional>
#include <string>

namespace dos {

// Opens the directory path for the *at calls: ERROR_PATH_NOT_FOUND when it is missing
// or not a directory.
APIRET OpenDirectory(const std::string& path, int* pfd);

// Hands fn every regular file of the open directory dirfd (path dir) whose name wanted
// accepts, opened read-only (never through a link) and described by st; fn must not
// close fd. The names come from the directory's kept listing, so a directory without
// such files costs a look at its events and no read.
APIRET ForEachOwnFile(
    int dirfd, const std::string& dir, NameFilter wanted,
    const std::function<void(const char* name, int fd, const struct stat& st)>& fn);

}  // namespace dos
