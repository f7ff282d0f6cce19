// The sharing rules of the layer's opens: what each open of this process may do and
// denies to others, and the kernel's view of other processes.
#pragma once

#include "platform/dos/internal.h"

#include <sys/stat.h>

#include <cstdint>

namespace dos {

// Access of an open, and what it denies to others: bits of the same meaning.
constexpr unsigned kRead = 1;
constexpr unsigned kWrite = 2;

// What an OPEN_SHARE_ mode denies to others.
unsigned DeniedBy(ULONG shareMode);

// Admits the open regular file fd: refused with ERROR_SHARING_VIOLATION when it
// conflicts, either way, with an open of this process in the table, or when it
// denies others and another process holds the file open in a mode it denies, and
// with ERROR_ACCESS_DENIED when that cannot be told (see TestOtherOpens). An
// in-process conflict is waited out for up to graceMs, and with a grace for as long as
// the thread holding it runs. On success the open is in the
// table under *ticket and *st describes the file.
APIRET AdmitOpen(int fd, unsigned access, unsigned deny, bool testOthers, int graceMs,
                 uint64_t* ticket, struct stat* st);
// Ends an admitted open (the caller closes the descriptor).
void LeaveOpen(uint64_t ticket);
// Whether an admitted open of the file exists in this process.
bool IsOpenHere(dev_t dev, ino_t ino);

// Whether another open of the file behind fd exists anywhere on the machine: in any
// mode, or with writersOnly only one that can write. NO_ERROR when there is none;
// ERROR_SHARING_VIOLATION when there is one; ERROR_ACCESS_DENIED when it cannot be
// told (no lease to be had, and some process hidden from the /proc scan): the layer
// never calls a file free on a guess.
APIRET TestOtherOpens(int fd, bool writersOnly);

}  // namespace dos
