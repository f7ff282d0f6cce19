// The second process of the Control Program tests. Each mode does one thing that
// needs a process of its own and reports on standard output:
//   queue NAME             holds the queue name until killed
//   mmap FILE              holds FILE only through a shared mapping until killed
//   blind-open FILE        as an unprivileged user, the exclusive open through /proc
//   foreign-open FILE      as an unprivileged user, the exclusive open of root's file
//   end-in-section         a request to end while inside a must-complete section
//   session-then-exit      starts a session and ends before it
//   exit                   DosExit with buffered output and a static object
//   claim FILE [HOLD]      claims FILE (and moves it into HOLD without ending the
//                          claim), then ends through DosExit at a line on stdin
//   dir-lock DIR           takes the lock of DIR at once, says its return code and
//                          holds it until a line on stdin
//   search-after-chmod DIR as an unprivileged user, searches DIR, takes every
//                          permission off it and searches again: both return codes
#include "platform/dos.h"
#include "platform/dos/inuse.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

void Ready(const char* text = "ready") {
  printf("%s\n", text);
  fflush(stdout);
}

[[noreturn]] void HoldForever() {
  for (;;) pause();
}

struct SaysGoodbye {
  ~SaysGoodbye() { printf("destructor\n"); }
};
SaysGoodbye g_goodbye;

void Sleeper(void*) {
  DosSleep(60000);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  const char* arg = argc > 2 ? argv[2] : "";
  if (mode == "queue") {
    HQUEUE hq;
    printf("%u\n", DosCreateQueue(&hq, QUE_FIFO, arg));
    fflush(stdout);
    HoldForever();
  }
  if (mode == "mmap") {
    int fd = open(arg, O_RDONLY | O_CLOEXEC);
    void* p = mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    Ready(p == MAP_FAILED ? "failed" : "ready");
    HoldForever();
  }
  if (mode == "blind-open" || mode == "foreign-open") {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      return 2;
    dos::ForceProcScan(mode == "blind-open");
    HFILE hf;
    ULONG action;
    APIRET rc = DosOpen(arg, &hf, &action, 0, FILE_NORMAL,
                        OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                        OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREADWRITE, nullptr);
    printf("%u\n", rc);
    return 0;
  }
  if (mode == "search-after-chmod") {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      return 2;
    std::string pattern = std::string(arg) + "/*.*";
    for (int i = 0; i < 2; i++) {
      if (i == 1 && chmod(arg, 0) != 0) return 2;
      FILEFINDBUF3 buf;
      ULONG count = 1;
      HDIR hdir = HDIR_CREATE;
      APIRET rc =
          DosFindFirst(pattern.c_str(), &hdir, FILE_NORMAL, &buf, sizeof buf, &count, FIL_NAMEONLY);
      if (rc == NO_ERROR) DosFindClose(hdir);
      printf("%u\n", rc);
    }
    return 0;
  }
  if (mode == "end-in-section") {
    DosSetEndRequestHandler(nullptr);
    ULONG nesting;
    DosEnterMustComplete(&nesting);
    Ready("in");
    std::string line;
    std::getline(std::cin, line);  // the test sends its signal meanwhile
    Ready("leaving");
    DosExitMustComplete(&nesting);
    DosSleep(10000);
    Ready("survived");
    return 0;
  }
  if (mode == "session-then-exit") {
    STARTDATA sd{};
    sd.PgmName = const_cast<PSZ>("CMD.EXE");
    sd.PgmInputs = reinterpret_cast<PBYTE>(const_cast<char*>("/C exec sleep 60"));
    sd.PgmControl = SSF_CONTROL_INVISIBLE;
    ULONG id = 0;
    PID pid = 0;
    if (DosStartSession(&sd, &id, &pid) != 0) return 2;
    printf("%u\n", pid);
    DosExit(EXIT_PROCESS, 0);
  }
  if (mode == "exit") {
    TID tid;
    DosCreateThread(&tid, Sleeper, nullptr, CREATE_READY, 4096);
    printf("buffered");  // a pipe: stays in the buffer until the exit flushes it
    DosExit(EXIT_PROCESS, 7);
  }
  if (mode == "claim") {
    HCLAIM hc;
    APIRET rc = DosClaimFile(arg, &hc);
    if (rc == NO_ERROR && argc > 3) rc = DosMoveClaimed(hc, argv[3], DCPY_EXISTING);
    Ready(rc != NO_ERROR ? "failed" : argc > 3 ? "moved" : "claimed");
    std::string line;
    std::getline(std::cin, line);
    DosExit(EXIT_PROCESS, 0);
  }
  if (mode == "dir-lock") {
    HDIRLOCK hdl;
    printf("%u\n", DosRequestDirectoryLock(arg, SEM_IMMEDIATE_RETURN, &hdl));
    fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 0;
  }
  fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
