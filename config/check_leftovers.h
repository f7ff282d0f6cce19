// tavro --check: what a stopped, killed or crashed TAVRO left in the node's
// directories, and what the next start (or a running TAVRO) will do with it.
#pragma once

#include "core/state.h"

// Prints one line on standard output for each hidden file of a move or copy that
// was cut short, naming it and its fate; changes nothing.
void ReportLeftovers(const MonitorState* pState);
