// A run of the mail processor over the holding directory: one at a time among all
// TAVROs of the machine, and what it leaves there never silent.
#pragma once

#include "core/state.h"

// Runs the processor (RunMailProcessor) once no other TAVRO's run holds the holding
// directory, saying once that it waits; then names in red each mail file the run was
// started for and left, and tells the status how many wait.
void RunProcessorOverHold(MonitorState* pState);
// The number of mail files (names the filter accepts) in the holding directory.
ULONG CountMailInHold(MonitorState* pState);
