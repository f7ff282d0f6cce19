// libsystemd, loaded only when the process runs under the service manager or writes
// to the journal: a start without either maps none of it. Shared by both halves of
// the layer (the service notifications, the journal's lines).
#pragma once

#include <sys/uio.h>

namespace platform {

struct SystemdLibrary {
  int (*notify)(int unset_environment, const char* state);  // sd_notify(3)
  int (*journal_sendv)(const struct iovec* iov, int n);     // sd_journal_sendv(3)
};

// The library's calls, loaded on first use; null when it cannot be loaded.
const SystemdLibrary* Systemd();

}  // namespace platform
