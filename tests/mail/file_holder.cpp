/*
 * Forks a child that opens the file and sleeps until killed; one byte through a pipe tells the
 * parent whether the open succeeded.
 */
#include "tests/mail/file_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t HoldFileOpen(const char* pszPath, int fOpenFlags) {
  int afd[2];
  if (pipe(afd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(afd[0]);
    char chOpened = open(pszPath, fOpenFlags, 0644) >= 0 ? '1' : '0';
    (void)!write(afd[1], &chOpened, 1);
    for (;;) pause();
  }
  // Without this close, the read below would block forever if the child died before writing.
  close(afd[1]);
  char chOpened = '0';
  if (pid < 0 || read(afd[0], &chOpened, 1) != 1 || chOpened != '1') {
    if (pid > 0) ReleaseFile(pid);
    pid = -1;
  }
  close(afd[0]);
  return pid;
}

void ReleaseFile(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}
