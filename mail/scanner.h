// Finds completely received mail in the inbound directories and offers it to the mover.
#pragma once

#include "core/state.h"

void ScannerThread(void* pArg);  // pArg: the MonitorState; never returns
// 1 when a new pending file was added, 0 when already pending or the lock was refused.
int QueueMailFile(MonitorState* pState, const char* pszPath);
