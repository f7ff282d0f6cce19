// tavro --check: the configuration tested without starting the monitor.
#pragma once

#include "core/state.h"

// Reads and validates the file exactly as a start does (the same messages, one per
// problem, then where the reading stopped: the refused line's number, or the directory
// and why the file could not be opened), then tells what would fail later and can be
// seen without changing anything. Errors, which no mail would get past: a holding
// directory that is one of the inbound directories, a processor this user cannot run
// or whose "#!" line names a program that cannot be run.
// Warnings, which may mend themselves: a directory in which this user cannot make and
// remove files, a holding directory on another file system than an inbound one, the
// processor's output discarded (Invisible) where it would reach the journal. Prints
// one line when the file is valid. 0; 1 after such an error; 255 when it is refused.
// Opens no window (no presentation is started: every message goes to standard error).
int CheckConfig(MonitorState* pState, const char* pszFileName);
