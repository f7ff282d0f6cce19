// Reading JOV.CFG into the monitor state and checking the result.
#pragma once

#include "core/state.h"

// Reads and validates the configuration file: 0 when usable, -1 when refused (every
// reason already shown in a message box).
int ReadConfig(MonitorState* pState, const char* pszFileName);

// Applies one line (writable, without its line end): the keyword handler's result, or
// 0 for an unknown keyword.
int ParseConfigLine(MonitorState* pState, char* pszLine);

// 1 when the inbound directories, the holding directory and the mail processor are
// all there; one message box per failed check otherwise, and 0.
int ValidateConfig(MonitorState* pState);
