// Moves offered mail into the holding directory and runs the processor per batch.
#pragma once

#include "core/state.h"

void MoverThread(void* pArg);  // pArg: the MonitorState; never returns

// Moves every file of a detached batch into the holding directory: the inbound file
// is removed only once the holding directory durably holds exactly its bytes, and a
// file that cannot be taken out of its inbound directory is not copied at all. Frees
// every node. Returns the number of files that call for a processor run: those moved,
// and those first kept back because a different file of the same name still waits in
// the holding directory (kept back again, they wait silently for it to go).
int MoveBatch(MonitorState* pState, PendingFile* pBatch);
