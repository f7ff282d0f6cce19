// Threads, their priority and the end of the process.
#include "platform/dos.h"
#include "tests/platform_dos/support.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

namespace {

struct Report {
  void* arg = nullptr;
  std::atomic<ULONG> tid{0};
  HEV done = 0;
};

void Worker(void* p) {
  auto* report = static_cast<Report*>(p);
  PTIB tib;
  PPIB pib;
  DosGetInfoBlocks(&tib, &pib);
  report->arg = p;
  report->tid = tib->tib_ptib2->tib2_ultid;
  DosPostEventSem(report->done);
}

TEST(DosThread, StartsAtTheFunctionWithItsArgument) {
  Report report;
  ASSERT_EQ(NO_ERROR, DosCreateEventSem(nullptr, &report.done, 0, FALSE));
  TID tid = 0;
  ASSERT_EQ(NO_ERROR, DosCreateThread(&tid, Worker, &report, CREATE_READY, 2048));
  ASSERT_EQ(NO_ERROR, DosWaitEventSem(report.done, SEM_INDEFINITE_WAIT));
  EXPECT_EQ(&report, report.arg);
  EXPECT_EQ(tid, report.tid.load());  // the kernel's id, the same both ways
  EXPECT_NE(static_cast<ULONG>(gettid()), tid);
  PTIB tib;
  PPIB pib;
  DosGetInfoBlocks(&tib, &pib);
  EXPECT_EQ(static_cast<ULONG>(gettid()), tib->tib_ptib2->tib2_ultid);
  EXPECT_EQ(static_cast<ULONG>(getpid()), pib->pib_ulpid);
}

void IdleWorker(void* p) {
  auto* result = static_cast<int*>(p);
  PTIB tib;
  DosGetInfoBlocks(&tib, nullptr);
  ULONG tid = tib->tib_ptib2->tib2_ultid;
  APIRET rc = DosSetPriority(PRTYS_THREAD, PRTYC_IDLETIME, PRTYD_MINIMUM, tid);
  constexpr int kWhoProcess = 1, kClassShift = 13, kIdleClass = 3;
  long ioprio = syscall(SYS_ioprio_get, kWhoProcess, static_cast<int>(tid));
  result[0] = static_cast<int>(rc);
  result[1] = sched_getscheduler(static_cast<pid_t>(tid));
  result[2] = ioprio >> kClassShift == kIdleClass;
  __atomic_store_n(&result[3], 1, __ATOMIC_RELEASE);  // the results above are published with it
}

TEST(DosThread, IdleTimeIsTheKernelsIdleClass) {
  int result[4] = {};
  TID tid;
  ASSERT_EQ(NO_ERROR, DosCreateThread(&tid, IdleWorker, result, CREATE_READY, 2048));
  while (!__atomic_load_n(&result[3], __ATOMIC_ACQUIRE)) DosSleep(1);
  EXPECT_EQ(0, result[0]);
  EXPECT_EQ(SCHED_IDLE, result[1]);
  EXPECT_TRUE(result[2]);
  EXPECT_EQ(SCHED_OTHER, sched_getscheduler(0));  // the caller's own thread is untouched
}

// Buffered output is written, a running thread does not keep the process, and no
// static destructor runs.
TEST(DosThread, ExitEndsTheProcessWithItsStatus) {
  Child child(Helper({"exit"}));
  EXPECT_EQ("buffered", child.ReadLine());
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(7, WEXITSTATUS(status));
}

}  // namespace
