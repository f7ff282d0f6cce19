// A second process that keeps a file open, as a mailer does while it receives.
#pragma once

#include <sys/types.h>

// Opens the file with the given open(2) flags in a child process and returns its pid
// once the file is open; -1 when that failed.
pid_t HoldFileOpen(const char* pszPath, int fOpenFlags);
// Ends the holder; the file is closed when this returns.
void ReleaseFile(pid_t pid);
