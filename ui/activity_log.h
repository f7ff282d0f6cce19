// The activity log: coloured, timestamped lines posted from any thread and kept by
// the main window's list box.
#pragma once

#include "platform/pm.h"
#include "ui/log_kinds.h"

#define WM_LOGMESSAGE (WM_USER + 1)

// A message has room for the longest path the layer takes and the words around it.
#define CCHMAXLOGMESSAGE (CCHMAXPATH + 127)

struct LogMessage {
  HWND hwndTarget;
  LONG lColor;
  char szText[32 + CCHMAXLOGMESSAGE + 1];  // the timestamp's buffer, a blank, the message
  char* pchFields;  // the journal's fields (LM_SETITEMFIELDS), owned by the record; or null
};

// What a line is about, for its fields in the journal; null pointers are left out.
// Written with designated initializers, naming only what the line is about.
typedef struct _LOGFIELDS {
  PCSZ pszFile = nullptr;       // TAVRO_FILE: a mail file in its inbound directory
  PCSZ pszHold = nullptr;       // TAVRO_HOLD: the holding directory, or the mail file's path in it
  PCSZ pszInbound = nullptr;    // TAVRO_INBOUND: an inbound directory
  PCSZ pszProcessor = nullptr;  // TAVRO_PROCESSOR: the mail processor
  LONG lRc = 0;                 // TAVRO_RC, for the kinds whose lines carry one
} LOGFIELDS;

// Any thread: formats "timestamp message" and posts it to hwndClient; error lines
// (CLR_RED) sound the alarm unless NoAlarm was configured. FALSE when the line was lost.
// A message longer than CCHMAXLOGMESSAGE loses characters in its middle, not its end.
BOOL LogPrintf(HWND hwndTarget, LONG lColor, PCSZ pszFormat, ...)
    __attribute__((format(printf, 3, 4)));

// LogPrintf for a line of a kind (LK_*, ui/log_kinds.h): in the kind's colour, and in
// the journal with the kind's MESSAGE_ID and the fields of what it is about.
BOOL LogKindPrintf(HWND hwndTarget, ULONG ulKind, LOGFIELDS fields, PCSZ pszFormat, ...)
    __attribute__((format(printf, 4, 5)));

// The journal's fields of a line of kind ulKind, in the form LM_SETITEMFIELDS takes,
// allocated with new[]; null when there is no memory for them.
char* NewLogFields(ULONG ulKind, const LOGFIELDS* pFields);

// Main thread, once the message loop has ended: logs the last line at once, with its
// timestamp, without a message on the way.
void LogFinalLine(ULONG ulKind, PCSZ pszMessage);

// Main thread: appends one line with its journal fields (or null), brings it into
// view and keeps at most 500 lines.
void AddLogLine(HWND hwndList, LONG lColor, PCSZ pszText, const char* pchFields);

// Main thread: the client window's answers for the log list's items.
MRESULT DrawLogItem(MPARAM mp1, MPARAM mp2);
MRESULT MeasureLogItem(void);
MRESULT HandleLogMessage(MPARAM mp1);
