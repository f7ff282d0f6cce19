// The one record that TAVRO's threads share, and the process-wide globals beside it.
#pragma once

#include <atomic>

#include "platform/pm.h"

// One configured inbound directory.
struct InboundArea {
  InboundArea* pNext;
  char* pszPath;
};

// One mail file that waits to be moved; newest first in the pending list.
struct PendingFile {
  PendingFile* pNext;
  char* pszPath;
};

struct MonitorState {
  InboundArea* pInboundAreas;
  char* pszHold;
  char* pszMailProc;
  PendingFile* pPendingFiles;  // only while hmtxPending is held
  HMTX hmtxPending;
  HEV hevNewMail;
  HEV hevSessionEnded;
  // Written by the session start on the mover's thread, compared and cleared by the
  // session watcher: every access goes through std::atomic_ref.
  alignas(std::atomic_ref<ULONG>::required_alignment) ULONG idSession;
  // The awaited session's result code (exit status, or 128 + signal): written by the
  // watcher before it posts hevSessionEnded, read by the launcher after that wait.
  ULONG ulSessionResult;
  HQUEUE hqSession;
  ULONG ulSessionType;
  ULONG fInvisible;
  ULONG fMailUseNameList;
  // NoPause: the scanner offers every mail file of a pass without pausing after each,
  // so a backlog is one batch and one processor run.
  ULONG fNoPause;
  char szQueueName[18];
};

// Sets every field of the record to zero.
void ClearMonitorState(MonitorState* pState);

extern MonitorState State;

extern HAB hab;
extern HWND hwndFrame;
extern HWND hwndClient;
extern HWND hwndNameLabel;
extern HWND hwndSessionLabel;
extern HWND hwndLogList;
extern FONTMETRICS LogFontMetrics;
extern ULONG fNoAlarm;
extern InboundArea* pInboundTail;
