// Threads, their priorities and the end of the process.
#include "platform/dos/claims.h"
#include "platform/dos/copy_temporaries.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <semaphore>

namespace dos {
namespace {

// The old platform's stacks of 2 to 16 KiB are far below what the C++ library, the
// X client library and the sanitizers need. Stack pages are committed on first use,
// so a generous floor costs address space only.
constexpr size_t kMinStack = 256 * 1024;

size_t StackSize(size_t requested) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t floor = kMinStack;
  long sysMin = sysconf(_SC_THREAD_STACK_MIN);
  if (sysMin > 0 && static_cast<size_t>(sysMin) > floor) floor = static_cast<size_t>(sysMin);
  size_t cb = requested > floor ? requested : floor;
  return (cb + page - 1) / page * page;
}

struct Start {
  PFNTHREAD fn;
  void* arg;
  pid_t tid = 0;
  std::binary_semaphore started{0};
};

void* Trampoline(void* p) {
  auto* start = static_cast<Start*>(p);
  PFNTHREAD fn = start->fn;
  void* arg = start->arg;
  start->tid = CurrentTid();
  start->started.release();  // from here on *start belongs to the creator again
  fn(arg);
  return nullptr;
}

void InitDetached(pthread_attr_t* attr, size_t cbStack) {
  pthread_attr_init(attr);
  pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(attr, StackSize(cbStack));
}

// Starts a detached thread and waits until it knows its kernel id.
int Launch(PFNTHREAD fn, void* arg, size_t cbStack, pid_t* tid) {
  pthread_attr_t attr;
  InitDetached(&attr, cbStack);
  Start start{fn, arg};
  pthread_t thread;
  int err = pthread_create(&thread, &attr, Trampoline, &start);
  pthread_attr_destroy(&attr);
  if (err) return err;
  start.started.acquire();
  *tid = start.tid;
  return 0;
}

struct InternalStart {
  void (*fn)(void*);
  void* arg;
};

void* InternalTrampoline(void* p) {
  InternalStart start = *static_cast<InternalStart*>(p);
  delete static_cast<InternalStart*>(p);
  start.fn(start.arg);
  return nullptr;
}

// The thread of tid must belong to this process.
bool IsOwnThread(pid_t tid) {
  return tid > 0 && syscall(SYS_tgkill, getpid(), tid, 0) == 0;
}

constexpr int kIoprioWhoProcess = 1;  // with a thread id: that thread alone
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassIdle = 3;

}  // namespace

pid_t CurrentTid() {
  return gettid();
}

bool StartInternalThread(void (*fn)(void*), void* arg, size_t cbStack) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);  // the new thread inherits the full mask
  // No id to wait for: the creator goes on while the thread starts.
  pthread_attr_t attr;
  InitDetached(&attr, cbStack);
  auto* start = new InternalStart{fn, arg};
  pthread_t thread;
  int err = pthread_create(&thread, &attr, InternalTrampoline, start);
  pthread_attr_destroy(&attr);
  if (err) delete start;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return err == 0;
}

}  // namespace dos

APIRET DosCreateThread(PTID ptid, PFNTHREAD pfn, PVOID pArg, ULONG flFlags, ULONG cbStack) {
  if (!ptid || !pfn || (flFlags & 1)) return ERROR_INVALID_PARAMETER;  // no suspended start
  pid_t tid = 0;
  int err = dos::Launch(pfn, pArg, cbStack, &tid);
  if (err) return err == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : dos::ApiretFromErrno(err);
  *ptid = static_cast<TID>(tid);
  return NO_ERROR;
}

APIRET DosGetInfoBlocks(PTIB* pptib, PPIB* pppib) {
  thread_local TIB2 tib2;
  thread_local TIB tib;
  static PIB pib;  // written with the same values by every caller
  if (pptib) {
    if (!tib.tib_ptib2) {
      tib2.tib2_ultid = static_cast<ULONG>(dos::CurrentTid());
      tib.tib_ordinal = tib2.tib2_ultid;
      tib.tib_version = 20;
      pthread_attr_t attr;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* base = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &base, &size);
        tib.tib_pstack = base;
        tib.tib_pstacklimit = static_cast<char*>(base) + size;
        pthread_attr_destroy(&attr);
      }
      tib.tib_ptib2 = &tib2;
    }
    *pptib = &tib;
  }
  if (pppib) {
    pib.pib_ulpid = static_cast<ULONG>(getpid());
    pib.pib_ulppid = static_cast<ULONG>(getppid());
    *pppib = &pib;
  }
  return NO_ERROR;
}

// Thread scope only: the kernel schedules threads, and the program asks for nothing
// else. The idle class has no levels, so the delta does not matter there; in the
// regular class it becomes a nice value (-31..31 -> 20..-20, lowering only unless
// the process may raise priorities).
APIRET DosSetPriority(ULONG ulScope, ULONG ulClass, LONG lDelta, ULONG ulID) {
  if (ulScope != PRTYS_THREAD || lDelta < PRTYD_MINIMUM || lDelta > PRTYD_MAXIMUM)
    return ERROR_INVALID_PARAMETER;
  pid_t tid = ulID ? static_cast<pid_t>(ulID) : dos::CurrentTid();
  if (!dos::IsOwnThread(tid)) return ERROR_INVALID_HANDLE;
  sched_param param{};
  int ioClass;
  switch (ulClass) {
    case PRTYC_IDLETIME:
      if (sched_setscheduler(tid, SCHED_IDLE, &param) != 0) return dos::ApiretFromErrno(errno);
      ioClass = dos::kIoprioClassIdle;
      break;
    case PRTYC_REGULAR:
    case PRTYC_NOCHANGE:
      if (ulClass == PRTYC_REGULAR && sched_setscheduler(tid, SCHED_OTHER, &param) != 0)
        return dos::ApiretFromErrno(errno);
      if ((ulClass == PRTYC_REGULAR || lDelta != 0) &&
          setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -lDelta * 20 / 31) != 0)
        return dos::ApiretFromErrno(errno);
      if (ulClass == PRTYC_NOCHANGE) return NO_ERROR;
      ioClass = dos::kIoprioClassBestEffort;
      break;
    default:
      return ERROR_INVALID_PARAMETER;
  }
  int ioprio = (ioClass << dos::kIoprioClassShift) | (ioClass == dos::kIoprioClassIdle ? 0 : 4);
  if (syscall(SYS_ioprio_set, dos::kIoprioWhoProcess, tid, ioprio) != 0)
    return dos::ApiretFromErrno(errno);
  return NO_ERROR;
}

APIRET DosSleep(ULONG msec) {
  if (msec == 0) {
    sched_yield();
    return NO_ERROR;
  }
  timespec left{static_cast<time_t>(msec / 1000), static_cast<long>(msec % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  return NO_ERROR;
}

void DosExit(ULONG ulAction, ULONG ulResult) {
  if (ulAction == EXIT_THREAD && dos::CurrentTid() != getpid()) pthread_exit(nullptr);
  // The process ends now, with every thread: no static destructor runs while
  // worker threads may still be using what they would destroy. A copy still being
  // written is abandoned; its source is still in place.
  dos::RemoveTemporariesForEnd();
  dos::RestoreClaimsForEnd();
  fflush(stdout);
  fflush(stderr);
  _exit(static_cast<int>(ulResult));
}
