// Claims of files being moved, as the end of the process needs them.
#pragma once

#include "platform/dos/internal.h"

namespace dos {

// Puts every file claimed and not yet copied back under its name, and lets no claim
// start or end again; for the end of the process, which follows at once.
void RestoreClaimsForEnd();

// Whether a name in a target directory is a claim's hidden copy: its claim's recovery
// publishes or removes it, never the sweep of stale copies.
bool IsClaimCopyName(const char* pszName);

}  // namespace dos
