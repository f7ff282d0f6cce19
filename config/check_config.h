// tavro --check: the configuration tested without starting the monitor.
#pragma once

#include "core/state.h"

// Reads and validates the file exactly as a start does (the same messages, one per
// problem), then warns of what would fail later and can be seen without changing
// anything: a directory in which this user cannot make and remove files, a holding
// directory that is an inbound one or on another file system than an inbound one, a
// processor this user cannot run or that the shell would not find. Prints one line
// when the file is valid. 0, or 255 when it is refused; the warnings do not refuse it.
// Opens no window (no presentation is started: every message goes to standard error)
// and starts no thread.
int CheckConfig(MonitorState* pState, const char* pszFileName);
