// Runs the mail processor in a child session and waits for its end.
#pragma once

#include "core/state.h"

// "/C " and the longest value a configuration line can carry (254 characters), after
// "./" when it is a name in the current directory, quoted for the shell: each
// character may take four.
#define CCHMAXPGMINPUTS (3 + 2 + 2 + 4 * 254 + 1)
#define CBOBJECTBUFFER 100

// Returns 1 when the processor ran and ended with status 0; its red line said any
// other outcome.
int RunMailProcessor(MonitorState* pState);
// Says that a request to end waits for the running processor pszProcessor (any thread).
void LogEndingAfterProcessor(PCSZ pszProcessor);

// Fills the start record of the processor session: the command processor runs the
// MailProc file (a name without a directory as ./name when the current directory holds
// it), its path quoted so that every character means itself, as a background child
// reporting its end on the session queue.
// pszInputs (CCHMAXPGMINPUTS) and pszObjectBuffer (CBOBJECTBUFFER) are the caller's.
void FillProcessorStartData(STARTDATA* psd, MonitorState* pState, char* pszInputs,
                            char* pszObjectBuffer);
