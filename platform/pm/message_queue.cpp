// Sent and posted messages, the message loop's reading of the queue, and the default
// window procedure.
#include "platform/pm/model.h"

#include <chrono>
#include <condition_variable>

namespace pm {

namespace {

// The steady clock does not jump when the system time is set. The value is cut to a ULONG, so it
// is useful for differences, not as a time of day.
ULONG now_ms() {
  using namespace std::chrono;
  return static_cast<ULONG>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A message sent from another thread: the sender waits for the owner's answer.
struct Reply {
  std::mutex mutex;
  std::condition_variable done_cv;
  // Tells a real answer from a spurious wake-up, and covers an answer given before the sender
  // starts to wait.
  bool done = false;
  MRESULT result = nullptr;
};

}  // namespace

// Accepts a null window, so callers can pass the result of find_window unchecked.
MRESULT send(Window* w, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return w && w->proc ? w->proc(w->hwnd, msg, mp1, mp2) : nullptr;
}

// Fails for a queue without an anchor, or for a full one unless force is set.
bool post_entry(const std::shared_ptr<Queue>& q, QueueEntry entry, bool force) {
  if (!q) return false;
  pmdrv::Connection* c;
  {
    std::lock_guard lock(q->mutex);
    if (!q->anchor || (!force && q->entries.size() >= q->capacity)) return false;
    entry.msg.time = now_ms();
    q->entries.push_back(std::move(entry));
    c = q->anchor->connection;
  }
  // Ends the endless wait in get_message, which would otherwise not notice the new entry. The
  // queue's lock is already released here.
  driver().wake(c);
  return true;
}

// Takes queued entries first, then driver events, then painting, and waits only when there is none
// of these. Returns false for WM_QUIT, with the message still stored in out.
bool get_message(Anchor* a, QMSG* out) {
  for (;;) {
    print_pending_lines(a);
    std::optional<QueueEntry> entry;
    {
      // The lock covers just the removal: the work below runs window procedures, which may post to
      // this same queue and would deadlock on its mutex.
      std::lock_guard lock(a->queue->mutex);
      if (!a->queue->entries.empty()) {
        entry = std::move(a->queue->entries.front());
        a->queue->entries.pop_front();
      }
    }
    if (entry) {
      if (entry->work) {
        // A message sent from another thread is answered here and is not seen by the caller's
        // loop.
        entry->work();
        continue;
      }
      *out = entry->msg;
      return out->msg != WM_QUIT;
    }
    pmdrv::Event ev{};
    if (driver().next_event(a->connection, &ev, 0)) {
      translate_event(ev);
      continue;
    }
    if (paint_invalid(a)) continue;
    if (driver().next_event(a->connection, &ev, -1)) translate_event(ev);
  }
}

}  // namespace pm

using namespace pm;

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  std::shared_ptr<Queue> q = queue_of(hwnd);
  if (!q) return nullptr;
  if (Anchor* a = current_anchor(); a && a->queue == q)
    return send(find_window(hwnd), msg, mp1, mp2);
  auto reply = std::make_shared<Reply>();
  QueueEntry entry;
  // Holds the handle, not the window, so a window destroyed in the meantime gives a null result
  // when the owner's thread gets to it.
  entry.work = [hwnd, msg, mp1, mp2, reply] {
    MRESULT result = send(find_window(hwnd), msg, mp1, mp2);
    std::lock_guard lock(reply->mutex);
    reply->result = result;
    reply->done = true;
    reply->done_cv.notify_all();
  };
  // Forced, so a full queue does not refuse it. On failure nobody would ever answer, so the wait
  // must be skipped.
  if (!post_entry(q, std::move(entry), true)) return nullptr;
  std::unique_lock lock(reply->mutex);
  reply->done_cv.wait(lock, [&] { return reply->done; });
  return reply->result;
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  std::shared_ptr<Queue> q;
  // Without a window the message goes to the calling thread's own queue; if there is none,
  // post_entry returns false.
  if (hwnd == NULLHANDLE) {
    if (Anchor* a = current_anchor()) q = a->queue;
  } else {
    q = queue_of(hwnd);
  }
  QueueEntry entry;
  entry.msg.hwnd = hwnd;
  entry.msg.msg = msg;
  entry.msg.mp1 = mp1;
  entry.msg.mp2 = mp2;
  return post_entry(q, std::move(entry), false);
}

BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND, ULONG, ULONG) {
  Anchor* a = current_anchor();
  if (!a || a->hab != hab || !a->queue || !pqmsg) return FALSE;
  return get_message(a, pqmsg);
}

MRESULT WinDispatchMsg(HAB, PQMSG pqmsg) {
  return pqmsg ? send(find_window(pqmsg->hwnd), pqmsg->msg, pqmsg->mp1, pqmsg->mp2) : nullptr;
}

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Window* w = find_window(hwnd);
  if (!w) return nullptr;
  switch (msg) {
    case WM_CLOSE: {
      QueueEntry quit;
      quit.msg.msg = WM_QUIT;
      // Forced, so a full queue cannot swallow the quit; messages queued earlier are still handled
      // before it.
      post_entry(w->queue, std::move(quit), true);
      return nullptr;
    }
    case WM_CHAR:  // keys a window does not use go to its parent, up to the dialog
      if (!w->top) return send(find_window(w->parent), msg, mp1, mp2);
      return nullptr;
    default:
      return nullptr;
  }
}
