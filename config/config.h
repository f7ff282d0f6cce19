// Reading JOV.CFG into the monitor state and checking the result.
#pragma once

#include "core/state.h"

// What tavro --check tells beyond the message boxes: why the file could not be opened,
// and which line was refused.
struct ConfigReadReport {
  ULONG fOpenFailed;
  int iOpenError;       // the system's error number of the failed open, 0 when unknown
  ULONG ulRefusedLine;  // counted from 1 as an editor counts; 0 when no line was refused
};

// Reads and validates the configuration file: 0 when usable, -1 when refused (every
// reason already shown in a message box). pReport, when given, receives the report.
int ReadConfig(MonitorState* pState, const char* pszFileName, ConfigReadReport* pReport = nullptr);

// Applies one line (writable, without its line end): the keyword handler's result, or
// 0 for an unknown keyword.
int ParseConfigLine(MonitorState* pState, char* pszLine);

// 1 when the inbound directories, the holding directory and the mail processor are
// all there; one message box per failed check otherwise, and 0.
int ValidateConfig(MonitorState* pState);
