// Event and mutex semaphores.
#include "platform/dos.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Drives event and mutex semaphores through their states, first on one thread and then with a
// second thread started by DosCreateThread. The threads share a struct on the test's stack and use
// the event semaphore to hand over: a thread stores its result and then posts, and the test waits
// before it looks. The mutex test uses the same event twice, so it must be reset between the two
// posts.
TEST(DosEventSem, PostResetAndWait) {
  HEV hev;
  ASSERT_EQ(NO_ERROR, DosCreateEventSem(nullptr, &hev, 0, FALSE));
  ULONG count = 99;
  struct Step {
    const char* what;
    APIRET expected;
    APIRET (*call)(HEV, ULONG*);
  } steps[] = {
      {"created reset", ERROR_TIMEOUT, [](HEV h, ULONG*) { return DosWaitEventSem(h, 20); }},
      {"reset again", ERROR_ALREADY_RESET, [](HEV h, ULONG* c) { return DosResetEventSem(h, c); }},
      {"post", NO_ERROR, [](HEV h, ULONG*) { return DosPostEventSem(h); }},
      {"post again", ERROR_ALREADY_POSTED, [](HEV h, ULONG*) { return DosPostEventSem(h); }},
      {"stays set", NO_ERROR,
       [](HEV h, ULONG*) { return DosWaitEventSem(h, SEM_INDEFINITE_WAIT); }},
      {"still set", NO_ERROR,
       [](HEV h, ULONG*) { return DosWaitEventSem(h, SEM_IMMEDIATE_RETURN); }},
      {"reset", NO_ERROR, [](HEV h, ULONG* c) { return DosResetEventSem(h, c); }},
      {"reset once more", ERROR_ALREADY_RESET,
       [](HEV h, ULONG* c) { return DosResetEventSem(h, c); }},
  };
  // The rows share one semaphore and depend on the state the row before left, so their order
  // matters.
  for (const Step& s : steps) {
    EXPECT_EQ(s.expected, s.call(hev, &count)) << s.what;
    // Matches the row by its label, so renaming that row would silently drop the count check. The
    // refused second post counts too, hence 2.
    if (std::string(s.what) == "reset") {
      EXPECT_EQ(2u, count);  // both posts counted
    }
  }
  EXPECT_EQ(NO_ERROR, DosCloseEventSem(hev));
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosPostEventSem(hev));

  // Created with TRUE the semaphore starts out posted, so even a wait of no length succeeds.
  ASSERT_EQ(NO_ERROR, DosCreateEventSem(nullptr, &hev, 0, TRUE));
  EXPECT_EQ(NO_ERROR, DosWaitEventSem(hev, SEM_IMMEDIATE_RETURN));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, DosCreateEventSem("\\SEM32\\X", &hev, 0, FALSE));
}

// step is atomic because both threads touch it. rc is plain and relies on the event: it is written
// before the post and read after the wait.
struct Shared {
  HEV hev = 0;
  HMTX hmtx = 0;
  std::atomic<int> step{0};
  APIRET rc = 0;
};

void PostLater(void* p) {
  auto* s = static_cast<Shared*>(p);
  DosSleep(20);
  // Set before the post, so that the woken waiter is sure to find 1.
  s->step = 1;
  DosPostEventSem(s->hev);
}

TEST(DosEventSem, WaiterWokenByAnotherThread) {
  Shared s;
  ASSERT_EQ(NO_ERROR, DosCreateEventSem(nullptr, &s.hev, 0, FALSE));
  TID tid;
  ASSERT_EQ(NO_ERROR, DosCreateThread(&tid, PostLater, &s, CREATE_READY, 4096));
  EXPECT_EQ(NO_ERROR, DosWaitEventSem(s.hev, SEM_INDEFINITE_WAIT));
  EXPECT_EQ(1, s.step.load());
}

void TryMutex(void* p) {
  auto* s = static_cast<Shared*>(p);
  APIRET release = DosReleaseMutexSem(s->hmtx);
  APIRET timed = DosRequestMutexSem(s->hmtx, 20);
  // Folds two refusals into one code: a thread that does not own the mutex can neither release it
  // nor get it within 20 ms.
  s->rc = release == ERROR_NOT_OWNER && timed == ERROR_TIMEOUT ? NO_ERROR : 1;
  s->step = 1;
  DosPostEventSem(s->hev);
  APIRET granted = DosRequestMutexSem(s->hmtx, SEM_INDEFINITE_WAIT);  // once the owner lets go
  s->step = granted == NO_ERROR ? 2 : -1;
  // Released before the second post, so the mutex is free when the woken test closes it.
  DosReleaseMutexSem(s->hmtx);
  DosPostEventSem(s->hev);
}

TEST(DosMutexSem, OwnerNestsOthersWait) {
  Shared s;
  ASSERT_EQ(NO_ERROR, DosCreateEventSem(nullptr, &s.hev, 0, FALSE));
  ASSERT_EQ(NO_ERROR, DosCreateMutexSem(nullptr, &s.hmtx, 0, FALSE));
  EXPECT_EQ(ERROR_NOT_OWNER, DosReleaseMutexSem(s.hmtx));
  ASSERT_EQ(NO_ERROR, DosRequestMutexSem(s.hmtx, SEM_INDEFINITE_WAIT));
  // The owner's second request is granted at once and nests, so two releases are needed before the
  // other thread gets the mutex.
  ASSERT_EQ(NO_ERROR, DosRequestMutexSem(s.hmtx, SEM_INDEFINITE_WAIT));
  TID tid;
  ASSERT_EQ(NO_ERROR, DosCreateThread(&tid, TryMutex, &s, CREATE_READY, 4096));
  DosWaitEventSem(s.hev, SEM_INDEFINITE_WAIT);
  ULONG count;
  // Clears the first post while the mutex is still held; otherwise the second wait would return at
  // once, perhaps before the other thread had been granted the mutex.
  DosResetEventSem(s.hev, &count);
  EXPECT_EQ(1, s.step.load());
  EXPECT_EQ(NO_ERROR, s.rc);
  // An owned mutex cannot be closed, and the failed close leaves it usable for the releases that
  // follow.
  EXPECT_EQ(ERROR_SEM_BUSY, DosCloseMutexSem(s.hmtx));
  EXPECT_EQ(NO_ERROR, DosReleaseMutexSem(s.hmtx));
  EXPECT_EQ(1, s.step.load());  // one release of two: still ours
  EXPECT_EQ(NO_ERROR, DosReleaseMutexSem(s.hmtx));
  DosWaitEventSem(s.hev, SEM_INDEFINITE_WAIT);
  EXPECT_EQ(2, s.step.load());
  EXPECT_EQ(NO_ERROR, DosCloseMutexSem(s.hmtx));
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosRequestMutexSem(s.hmtx, 0));
}

}  // namespace
