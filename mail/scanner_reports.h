// What the scanner reports, once each: a mail file whose use by other processes
// cannot be told (it is never moved, and without a word the operator would only see
// nothing happen), and an inbound directory that cannot be searched.
#pragma once

#include "platform/dos.h"

// Notes that the scanner could not test pszPath (rc: the open's answer); logs one red
// line unless the file could not be tested on the previous pass either (a line that
// could not be shown yet is tried again on the next pass).
void NoteUntestedFile(const char* pszPath, APIRET rc);
// Ends a scanner pass: a file that is no longer untestable is forgotten, so it is
// reported again should it become untestable later.
void EndUntestedPass();
// Notes the answer of the search of an inbound directory: a directory that cannot
// be searched (gone, not a directory, not readable) is reported once in red, and
// once in black when it can be searched again.
void NoteInboundSearch(const char* pszDir, APIRET rc);
