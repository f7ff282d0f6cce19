// The session-termination queue and the thread that reads it.
#pragma once

#include "core/state.h"

// Creates the first free "\QUEUES\JOVnn" queue, writes its name into pszQueueName and
// returns its handle; on failure shows "Initialization error" and ends the process with -1.
HQUEUE CreateSessionQueue(char* pszQueueName);
void SessionWatchThread(void* pArg);  // pArg: the MonitorState; never returns
