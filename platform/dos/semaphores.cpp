// Event and mutex semaphores, unnamed and private to the process.
#include "platform/dos/internal.h"

#include <chrono>
#include <condition_variable>

namespace dos {
namespace {

// Bounds both an event's post count and a mutex's nesting; a call that would pass it gets
// ERROR_TOO_MANY_POSTS.
constexpr ULONG kMaxCount = 0xFFFF;

// A post stays in force until a reset: waiting does not consume it, so one post lets all waiters
// through. The fields are guarded by m.
struct Event {
  std::mutex m;
  std::condition_variable cv;
  bool posted = false;
  ULONG postCount = 0;
  ULONG waiters = 0;
};

// Ownership is the owner field, with 0 for free; m guards the fields only during a call and is not
// held while a thread owns the semaphore.
struct Mutex {
  std::mutex m;
  std::condition_variable cv;
  pid_t owner = 0;
  ULONG nesting = 0;
  ULONG waiters = 0;
};

// The table is never deleted, so threads still running at exit do not meet a destroyed one.
HandleTable<Event>& Events() {
  static auto* table = new HandleTable<Event>(0x10000000);
  return *table;
}

HandleTable<Mutex>& Mutexes() {
  static auto* table = new HandleTable<Mutex>(0x20000000);
  return *table;
}

// Waits on cv until ready() holds; false after ulTimeout milliseconds.
template <class Ready>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, ULONG ulTimeout,
             Ready ready) {
  if (ulTimeout == SEM_INDEFINITE_WAIT) {
    cv.wait(lock, ready);
    return true;
  }
  // A timeout of 0 tests ready() and returns without sleeping; spurious wake-ups are absorbed
  // because ready() is tested again under the lock.
  return cv.wait_for(lock, std::chrono::milliseconds(ulTimeout), ready);
}

// Only unnamed, private semaphores: a name or a shared one is refused.
bool ValidCreate(PCSZ pszName, ULONG flAttr, const void* ph) {
  return ph && (!pszName || !*pszName) && flAttr == 0;
}

}  // namespace
}  // namespace dos

APIRET DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL32 fState) {
  if (!dos::ValidCreate(pszName, flAttr, phev)) return ERROR_INVALID_PARAMETER;
  auto ev = std::make_shared<dos::Event>();
  ev->posted = fState != FALSE;
  ev->postCount = ev->posted ? 1 : 0;
  *phev = dos::Events().Add(std::move(ev));
  return NO_ERROR;
}

APIRET DosCloseEventSem(HEV hev) {
  auto ev = dos::Events().Get(hev);
  if (!ev) return ERROR_INVALID_HANDLE;
  {
    std::lock_guard<std::mutex> lock(ev->m);
    if (ev->waiters) return ERROR_SEM_BUSY;
  }
  dos::Events().Remove(hev);
  return NO_ERROR;
}

APIRET DosPostEventSem(HEV hev) {
  auto ev = dos::Events().Get(hev);
  if (!ev) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(ev->m);
  if (ev->postCount >= dos::kMaxCount) return ERROR_TOO_MANY_POSTS;
  // Counted even when already posted: an event created posted has count 1, a second post makes it
  // 2 and returns ERROR_ALREADY_POSTED, and the next reset reports 2.
  ++ev->postCount;
  if (ev->posted) return ERROR_ALREADY_POSTED;
  ev->posted = true;
  ev->cv.notify_all();
  return NO_ERROR;
}

APIRET DosResetEventSem(HEV hev, PULONG pulPostCt) {
  auto ev = dos::Events().Get(hev);
  if (!ev) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(ev->m);
  // Stored before the state is tested, so the caller gets a count of 0 along with
  // ERROR_ALREADY_RESET.
  if (pulPostCt) *pulPostCt = ev->postCount;
  if (!ev->posted) return ERROR_ALREADY_RESET;
  ev->posted = false;
  ev->postCount = 0;
  return NO_ERROR;
}

APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout) {
  auto ev = dos::Events().Get(hev);
  if (!ev) return ERROR_INVALID_HANDLE;
  std::unique_lock<std::mutex> lock(ev->m);
  ++ev->waiters;
  bool posted = dos::WaitFor(ev->cv, lock, ulTimeout, [&] { return ev->posted; });
  --ev->waiters;
  return posted ? NO_ERROR : ERROR_TIMEOUT;
}

APIRET DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL32 fState) {
  if (!dos::ValidCreate(pszName, flAttr, phmtx)) return ERROR_INVALID_PARAMETER;
  auto mtx = std::make_shared<dos::Mutex>();
  if (fState) {
    mtx->owner = dos::CurrentTid();
    mtx->nesting = 1;
  }
  *phmtx = dos::Mutexes().Add(std::move(mtx));
  return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX hmtx) {
  auto mtx = dos::Mutexes().Get(hmtx);
  if (!mtx) return ERROR_INVALID_HANDLE;
  {
    std::lock_guard<std::mutex> lock(mtx->m);
    // Ownership by the calling thread also counts as busy: it must release before it closes.
    if (mtx->owner || mtx->waiters) return ERROR_SEM_BUSY;
  }
  dos::Mutexes().Remove(hmtx);
  return NO_ERROR;
}

APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout) {
  auto mtx = dos::Mutexes().Get(hmtx);
  if (!mtx) return ERROR_INVALID_HANDLE;
  pid_t self = dos::CurrentTid();
  std::unique_lock<std::mutex> lock(mtx->m);
  // The owner never waits for itself; each further request nests one deeper and needs its own
  // release.
  if (mtx->owner == self) {
    if (mtx->nesting >= dos::kMaxCount) return ERROR_TOO_MANY_POSTS;
    ++mtx->nesting;
    return NO_ERROR;
  }
  ++mtx->waiters;
  // The wait returns with the lock held, so no other thread can take ownership between seeing
  // owner 0 and setting it below.
  bool granted = dos::WaitFor(mtx->cv, lock, ulTimeout, [&] { return mtx->owner == 0; });
  --mtx->waiters;
  if (!granted) return ERROR_TIMEOUT;
  mtx->owner = self;
  mtx->nesting = 1;
  return NO_ERROR;
}

APIRET DosReleaseMutexSem(HMTX hmtx) {
  auto mtx = dos::Mutexes().Get(hmtx);
  if (!mtx) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(mtx->m);
  // A free semaphore has owner 0, which matches no thread, so a surplus release also ends here and
  // nesting cannot drop below zero.
  if (mtx->owner != dos::CurrentTid()) return ERROR_NOT_OWNER;
  if (--mtx->nesting == 0) {
    mtx->owner = 0;
    // Waking one waiter is enough, as only one can become owner; if a new request gets in first,
    // the woken thread finds owner set and waits on.
    mtx->cv.notify_one();
  }
  return NO_ERROR;
}
