// A client window of the tests' own that keeps every activity line posted to it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/pm.h"

struct LoggedLine {
  LONG lColor;
  std::string strText;        // without the timestamp
  bool fSessionLabelVisible;  // the "Session Active" label as the line arrived
};

// Makes the calling thread a window thread and points hwndClient, hwndLogList and a
// hidden hwndSessionLabel at windows of its own; call once, on the thread that later
// takes the lines.
void StartLogCapture();
// Lines posted so far (from the calling thread), in order; empties the record.
std::vector<LoggedLine> TakeLoggedLines();
// Handles this thread's messages until a line satisfies fn (lines from other threads
// included); returns the lines so far and empties the record.
std::vector<LoggedLine> TakeLoggedLinesUntil(const std::function<bool(const LoggedLine&)>& fn);
