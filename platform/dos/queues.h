// Queue access for the layer's own writers (the session reaper).
#pragma once

#include "platform/dos/internal.h"

namespace dos {

struct Queue;

// The queue this process created under pszName, or nullptr.
std::shared_ptr<Queue> FindQueue(PCSZ pszName);
// Appends a copy of cbData bytes: 0, ERROR_QUE_INVALID_HANDLE when the queue has
// been closed meanwhile, or ERROR_NOT_ENOUGH_MEMORY.
APIRET WriteQueue(Queue& q, PID pid, ULONG ulRequest, ULONG cbData, const void* pbData,
                  ULONG ulPriority);

}  // namespace dos
