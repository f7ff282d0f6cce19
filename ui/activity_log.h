// The activity log: coloured, timestamped lines posted from any thread and kept by
// the main window's list box.
#pragma once

#include "platform/pm.h"

#define WM_LOGMESSAGE (WM_USER + 1)

// A message has room for the longest path the layer takes and the words around it.
#define CCHMAXLOGMESSAGE (CCHMAXPATH + 127)

struct LogMessage {
  HWND hwndTarget;
  LONG lColor;
  char szText[32 + CCHMAXLOGMESSAGE + 1];  // the timestamp's buffer, a blank, the message
};

// Any thread: formats "timestamp message" and posts it to hwndClient; error lines
// (CLR_RED) sound the alarm unless NoAlarm was configured. FALSE when the line was lost.
// A message longer than CCHMAXLOGMESSAGE loses characters in its middle, not its end.
BOOL LogPrintf(HWND hwndTarget, LONG lColor, PCSZ pszFormat, ...)
    __attribute__((format(printf, 3, 4)));

// Main thread, once the message loop has ended: logs the last line at once, with its
// timestamp, without a message on the way.
void LogFinalLine(LONG lColor, PCSZ pszMessage);

// Main thread: appends one line, brings it into view and keeps at most 500 lines.
void AddLogLine(HWND hwndList, LONG lColor, PCSZ pszText);

// Main thread: the client window's answers for the log list's items.
MRESULT DrawLogItem(MPARAM mp1, MPARAM mp2);
MRESULT MeasureLogItem(void);
MRESULT HandleLogMessage(MPARAM mp1);
