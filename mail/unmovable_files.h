// Mail files that cannot be taken out of their inbound directory (a read-only mount,
// a directory TAVRO's user may not change), reported once each: such a file is never
// copied, so it cannot be handed on again and again.
#pragma once

#include "platform/dos.h"

// Logs one red line for pszPath (rc: the claim's answer) unless it was reported and
// has not been movable or gone since.
void NoteUnmovableFile(const char* pszPath, APIRET rc);
// pszPath could be taken out of its directory, or is gone: a later failure is news.
void ForgetUnmovableFile(const char* pszPath);
// Whether pszPath was reported and is still waiting to become movable.
int IsReportedUnmovable(const char* pszPath);
