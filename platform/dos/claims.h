// Claims of files being moved, as the end of the process needs them.
#pragma once

#include "platform/dos/internal.h"

namespace dos {

// Puts every file claimed and not yet copied back under its name, and lets no claim
// start or end again; for the end of the process, which follows at once.
void RestoreClaimsForEnd();

}  // namespace dos
