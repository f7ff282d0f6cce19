// Mail files that cannot be moved for a cause that lasts (an inbound or holding
// directory on a read-only mount or that TAVRO's user may not change, a full disk,
// a holding directory that is an inbound one, a different file of the same name
// still waiting in it), reported once each, in words: such a
// file is tried again silently until it moves.
#pragma once

#include "platform/dos.h"

// Logs one red line for pszPath (rc: the claim's answer) unless it was reported and
// has not been movable or gone since.
void NoteUnmovableFile(const char* pszPath, APIRET rc);
// Logs one red line for pszPath, whose move into pszHold failed with a lasting rc
// (ERROR_FILE_EXISTS: a different file of its name waits there), unless it was
// reported and has not moved or gone since. Returns 1 when it said it now.
int NoteFailedCopy(const char* pszPath, APIRET rc, const char* pszHold);
// pszPath moved, or is gone: a later failure is news.
void ForgetUnmovableFile(const char* pszPath);
// Whether pszPath was reported and is still waiting to become movable.
int IsReportedUnmovable(const char* pszPath);
