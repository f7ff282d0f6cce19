// A client window of the tests' own that keeps every activity line posted to it.
#pragma once

#include <string>
#include <vector>

#include "platform/pm.h"

struct LoggedLine {
  LONG lColor;
  std::string strText;  // without the timestamp
};

// Makes the calling thread a window thread and points hwndClient and hwndLogList at
// a window of its own; call once, on the thread that later calls TakeLoggedLines.
void StartLogCapture();
// Lines posted so far (from the calling thread), in order; empties the record.
std::vector<LoggedLine> TakeLoggedLines();
