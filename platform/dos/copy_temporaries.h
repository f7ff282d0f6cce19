// The hidden temporary files that DosCopy and DosSaveFile write before they publish
// a file.
#pragma once

#include "platform/dos/internal.h"

#include <cstdint>
#include <functional>
#include <string>

namespace dos {

using TemporaryTicket = uint64_t;

// Creates a new hidden temporary file in dirfd, open for reading and writing, and
// records it as in progress under *ticket; -1 with errno on failure (EINTR once the
// process is ending).
int CreateTemporary(int dirfd, std::string* name, TemporaryTicket* ticket);
// Runs publish (the rename of a finished temporary) unless the process is ending;
// ERROR_INTERRUPT then.
APIRET PublishTemporary(const std::function<APIRET()>& publish);
// The temporary is published or removed: no longer in progress.
void ForgetTemporary(TemporaryTicket ticket);
// The whole road of a new file: a new temporary in dirfd, filled and flushed by
// write, put under its name by publish (unless the process is ending), removed when
// either fails; then the directory flushed.
APIRET WriteAndPublish(int dirfd, const std::function<APIRET(int fd)>& write,
                       const std::function<APIRET(const std::string& temp)>& publish);
// Removes every temporary in progress and lets no copy publish or start again; for
// the end of the process, which follows at once.
void RemoveTemporariesForEnd();

}  // namespace dos
