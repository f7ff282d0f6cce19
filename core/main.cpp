// TAVRO: start-up, the message loop and shutdown of the mail monitor.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "config/check_config.h"
#include "config/config.h"
#include "core/command_line.h"
#include "core/placement.h"
#include "core/service_status.h"
#include "core/state.h"
#include "mail/launcher.h"
#include "mail/scanner.h"
#include "mail/session_watch.h"
#include "ui/activity_log.h"
#include "ui/main_window.h"
#include "ui/splash.h"

// Worker threads are never stopped: the process ends through the platform's exit,
// so no static destructor runs beneath a thread that still works.
[[noreturn]] static void EndProcess(int iStatus) {
  std::fflush(stdout);
  DosExit(EXIT_PROCESS, static_cast<ULONG>(iStatus));
  std::abort();  // DosExit does not come back
}

int main(int argc, char** argv) {
  if (AnswerCommandLine(argc, argv)) return 0;

  ClearMonitorState(&State);
  if (WantsConfigCheck(argc, argv)) return CheckConfig(&State, "JOV.CFG");
  StartServiceStatus(LogEndingAfterProcessor);

  hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  TID tidSplash;
  DosCreateThread(&tidSplash, SplashThread, nullptr, CREATE_READY, 8192);

  int iResult = ReadConfig(&State, "JOV.CFG");
  if (iResult != 0) {
    WinTerminate(hab);
    EndProcess(iResult);
  }

  State.hqSession = CreateSessionQueue(State.szQueueName);
  DosCreateEventSem(nullptr, &State.hevNewMail, 0, FALSE);
  DosCreateEventSem(nullptr, &State.hevSessionEnded, 0, FALSE);
  DosCreateMutexSem(nullptr, &State.hmtxPending, 0, FALSE);

  TID tid;
  DosCreateThread(&tid, SessionWatchThread, &State, CREATE_READY, 4096);
  DosCreateThread(&tid, ScannerThread, &State, CREATE_READY, 2048);

  WinRegisterClass(hab, "TAVRO", ClientWndProc, 0, 0);
  ULONG flCreate = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON |
                   FCF_SHELLPOSITION | FCF_TASKLIST | FCF_NOBYTEALIGN | FCF_ICON;
  // The scanner may already log: it must see the client only once it exists.
  HWND hwndNewClient = NULLHANDLE;
  hwndFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &flCreate, "TAVRO", "Gallowmere", 0, NULLHANDLE,
                                 1, &hwndNewClient);
  std::atomic_ref<HWND>(hwndClient).store(hwndNewClient);

  CreateChildren(hwndClient);
  RestoreWindowPlacement();

  // Showing the frame need not resize it, so lay the children out for the size it
  // has now.
  RECTL rclClient;
  WinQueryWindowRect(hwndClient, &rclClient);
  WinSendMsg(hwndClient, WM_SIZE, MPVOID, MPFROM2SHORT(rclClient.xRight, rclClient.yTop));

  QMSG qmsg;
  while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &qmsg);
  LogFinalLine(LK_ENDED, "TAVRO ended");

  SaveWindowPlacement();
  WinDestroyWindow(hwndFrame);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  EndProcess(0);
}
