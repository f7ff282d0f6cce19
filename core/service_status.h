// What TAVRO tells a service manager (systemd) about itself: readiness, a one-line
// status, the end of the process, and the watchdog. Each call sends at once; without
// a service manager nothing is sent. Any thread may call.
#pragma once

#include "platform/dos.h"

// Told, on the layer's signal thread, that a request to end waits for the running
// mail processor pszProcessor.
typedef void (*PFNENDINGAFTER)(PCSZ pszProcessor);

// Before any other thread starts: a request to end is reported as soon as it is
// taken, also while a running mail processor holds it back; pfnEndingAfter, which
// may be null, is told in that case.
void StartServiceStatus(PFNENDINGAFTER pfnEndingAfter);

// The mover is ready: "Ready" was logged.
void ServiceReady(void);
// The mover waits for mail.
void ServiceWaitingForMail(void);
// One more file was moved into the holding directory.
void ServiceFileMoved(void);
// The mail processor was started, and has ended (or could not be started).
void ServiceProcessorStarted(PCSZ pszProcessor);
void ServiceProcessorEnded(void);
// The mail processor waits for pszProcessor of another TAVRO over the same holding
// directory.
void ServiceWaitingForOtherRun(PCSZ pszProcessor);
// cFiles mail files wait in the holding directory (0: none); the status says how
// many and since when they have been waiting.
void ServiceMailInHold(ULONG cFiles);
// A red line was logged; pszLine is the whole line with its timestamp.
void ServiceRedLine(PCSZ pszLine);
// The scanner made progress: it offered a file or completed a pass. Only this feeds
// the watchdog, so a scanner that hangs is restarted and a long processor run is not.
void ServiceScannerProgress(void);
// How long the scanner may go without progress: half the watchdog's time, or
// SEM_INDEFINITE_WAIT when there is no watchdog.
ULONG ServiceProgressInterval(void);
