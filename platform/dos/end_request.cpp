// Requests to end the process (SIGTERM, SIGINT, SIGHUP) and must-complete sections,
// during which such a request is held back. A signal thread of the layer's own takes
// every request, from a signalfd where the signals are blocked and from a small
// handler where some thread started earlier has them unblocked, and acts on it once
// no thread is inside a section: it calls the registered handler, or ends the
// process as the signal would have.
#include "platform/dos/claims.h"
#include "platform/dos/copy_temporaries.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace dos {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

struct EndRequests {
  std::mutex m;
  ULONG nesting = 0;   // must-complete sections entered and not yet left, all threads
  int pendingSig = 0;  // a request held back, 0 when none
  PFNENDREQUEST handler = nullptr;
  PFNENDREQUEST notify = nullptr;  // told of each request as it is taken
  int signalFd = -1;
  int wakeFd = -1;
  sigset_t caught;
};

EndRequests& State() {
  return Immortal<EndRequests>();
}

volatile sig_atomic_t g_caughtSig = 0;
std::atomic<int> g_wakeFd{-1};  // read by the signal handler, which may call no lock

void OnSignal(int sig) {
  int saved = errno;
  g_caughtSig = sig;
  uint64_t one = 1;
  if (write(g_wakeFd, &one, sizeof one) < 0) {
    // the counter is already far from zero: the thread wakes all the same
  }
  errno = saved;
}

void EndAsSignal(int sig) {
  RemoveTemporariesForEnd();
  RestoreClaimsForEnd();
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void SignalThread(void*) {
  EndRequests& s = State();
  pollfd fds[2] = {{s.signalFd, POLLIN, 0}, {s.wakeFd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    int sig = 0;
    signalfd_siginfo info;
    if ((fds[0].revents & POLLIN) && read(s.signalFd, &info, sizeof info) == sizeof info)
      sig = static_cast<int>(info.ssi_signo);
    uint64_t count;
    if ((fds[1].revents & POLLIN) && read(s.wakeFd, &count, sizeof count) == sizeof count &&
        g_caughtSig) {
      sig = g_caughtSig;
      g_caughtSig = 0;
    }
    PFNENDREQUEST handler;
    PFNENDREQUEST notify;
    {
      std::lock_guard<std::mutex> lock(s.m);
      notify = sig ? s.notify : nullptr;
    }
    if (notify) notify();
    {
      std::lock_guard<std::mutex> lock(s.m);
      if (sig) s.pendingSig = sig;
      if (!s.pendingSig || s.nesting) continue;  // held back until the last section ends
      sig = s.pendingSig;
      s.pendingSig = 0;
      handler = s.handler;
    }
    if (!handler || !handler()) EndAsSignal(sig);
  }
}

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    EndRequests& s = State();
    sigemptyset(&s.caught);
    for (int sig : kSignals) {
      struct sigaction old;
      sigaction(sig, nullptr, &old);
      if (old.sa_handler != SIG_IGN) sigaddset(&s.caught, sig);  // as nohup left it
    }
    pthread_sigmask(SIG_BLOCK, &s.caught, nullptr);  // threads started from here inherit it
    // A reader of our output that has gone makes that write fail, and never ends the
    // process; children get SIGPIPE back at its default (sessions.cpp).
    signal(SIGPIPE, SIG_IGN);
    s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_wakeFd = s.wakeFd;
    s.signalFd = signalfd(-1, &s.caught, SFD_CLOEXEC | SFD_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sa.sa_mask = s.caught;
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals)
      if (sigismember(&s.caught, sig)) sigaction(sig, &sa, nullptr);
    StartInternalThread(SignalThread, nullptr, 64 * 1024);
  });
}

APIRET SetCallback(PFNENDREQUEST EndRequests::*member, PFNENDREQUEST pfn) {
  Install();
  EndRequests& s = State();
  std::lock_guard<std::mutex> lock(s.m);
  s.*member = pfn;
  return NO_ERROR;
}

void Wake() {
  uint64_t one = 1;
  if (write(g_wakeFd, &one, sizeof one) < 0) {
    // see OnSignal
  }
}

}  // namespace
}  // namespace dos

APIRET DosEnterMustComplete(PULONG pulNesting) {
  dos::Install();
  dos::EndRequests& s = dos::State();
  std::lock_guard<std::mutex> lock(s.m);
  ++s.nesting;
  if (pulNesting) *pulNesting = s.nesting;
  return NO_ERROR;
}

APIRET DosExitMustComplete(PULONG pulNesting) {
  dos::EndRequests& s = dos::State();
  std::lock_guard<std::mutex> lock(s.m);
  if (s.nesting == 0) return ERROR_ALREADY_RESET;
  --s.nesting;
  if (pulNesting) *pulNesting = s.nesting;
  if (s.nesting == 0 && s.pendingSig) dos::Wake();
  return NO_ERROR;
}

APIRET DosSetEndRequestHandler(PFNENDREQUEST pfn) {
  return dos::SetCallback(&dos::EndRequests::handler, pfn);
}

APIRET DosSetEndRequestNotify(PFNENDREQUEST pfn) {
  return dos::SetCallback(&dos::EndRequests::notify, pfn);
}
