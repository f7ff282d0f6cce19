// Runs the mail processor in a child session and waits for its end.
#pragma once

#include "core/state.h"

void RunMailProcessor(MonitorState* pState);
