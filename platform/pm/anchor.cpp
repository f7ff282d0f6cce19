// Anchor blocks and message queues: one of each per thread, and the choice of the
// presentation, made once for the process by the first WinInitialize.
#include "platform/pm/model.h"
#include "platform/pm/text/line_writer.h"
#include "platform/immortal.h"

#include <atomic>

namespace pm {

void install_end_request_handler();
void destroy_windows_of(Anchor* a);

namespace {

std::mutex anchors_mutex;
// Never destroyed: see platform/immortal.h.
std::map<HAB, std::unique_ptr<Anchor>>& anchors =
    platform::Immortal<std::map<HAB, std::unique_ptr<Anchor>>>();
std::atomic<ULONG> next_handle{1};
thread_local Anchor* this_thread_anchor = nullptr;

const pmdrv::Driver* chosen = nullptr;
pmdrv::Connection* first_connection =
    nullptr;  // kept by the driver choice, given to the first anchor
std::atomic<pmdrv::Connection*> some_connection{nullptr};

// Queue size when the caller asks for the default: a burst of log lines must fit.
constexpr size_t kDefaultQueueSize = 65536;

pmdrv::Connection* open_connection() {
  std::lock_guard lock(anchors_mutex);
  if (!chosen) {
    const pmdrv::Driver* x11 = pmdrv::load_x11_driver();
    first_connection = x11 ? x11->open() : nullptr;
    chosen = first_connection ? x11 : &pmdrv::text_driver();
    if (!first_connection) first_connection = chosen->open();
    install_end_request_handler();
  }
  pmdrv::Connection* c = first_connection ? first_connection : chosen->open();
  first_connection = nullptr;
  return c;
}

}  // namespace

const pmdrv::Driver& driver() {
  return chosen ? *chosen : pmdrv::text_driver();
}

Anchor* current_anchor() {
  return this_thread_anchor;
}

pmdrv::Connection* any_connection() {
  if (this_thread_anchor) return this_thread_anchor->connection;
  return some_connection.load();
}

int screen_width() {
  pmdrv::Connection* c = any_connection();
  return c ? driver().screen_width(c) : 0;
}

int screen_height() {
  pmdrv::Connection* c = any_connection();
  return c ? driver().screen_height(c) : 0;
}

}  // namespace pm

using namespace pm;

HAB WinInitialize(ULONG) {
  if (this_thread_anchor) return this_thread_anchor->hab;
  pmdrv::Connection* c = open_connection();
  if (!c) return 0;
  auto a = std::make_unique<Anchor>();
  a->hab = next_handle++;
  a->thread = std::this_thread::get_id();
  a->connection = c;
  pmdrv::Connection* none = nullptr;
  some_connection.compare_exchange_strong(none, c);
  this_thread_anchor = a.get();
  std::lock_guard lock(anchors_mutex);
  HAB hab = a->hab;
  anchors[hab] = std::move(a);
  return hab;
}

BOOL WinTerminate(HAB hab) {
  Anchor* a = this_thread_anchor;
  if (!a || a->hab != hab) return FALSE;
  if (a->queue) WinDestroyMsgQueue(a->queue->hmq);
  // The process may end right after: the last lines reach their reader first.
  pmdrv::text::finish_writing();
  for (auto& [name, font] : a->fonts)
    if (font) driver().close_font(font);  // a font that could not be opened is kept as null
  pmdrv::Connection* c = a->connection;
  pmdrv::Connection* expected = c;
  some_connection.compare_exchange_strong(expected, nullptr);
  driver().close(c);
  this_thread_anchor = nullptr;
  std::lock_guard lock(anchors_mutex);
  anchors.erase(hab);
  return TRUE;
}

HMQ WinCreateMsgQueue(HAB hab, LONG cmsg) {
  Anchor* a = this_thread_anchor;
  if (!a || a->hab != hab) return 0;
  if (a->queue) return a->queue->hmq;
  auto q = std::make_shared<Queue>();
  q->hmq = next_handle++;
  q->anchor = a;
  q->capacity = cmsg > 0 ? static_cast<size_t>(cmsg) : kDefaultQueueSize;
  a->queue = q;
  return q->hmq;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
  Anchor* a = this_thread_anchor;
  if (!a || !a->queue || a->queue->hmq != hmq) return FALSE;
  print_pending_lines(a);
  destroy_windows_of(a);
  std::deque<QueueEntry> left;
  {
    std::lock_guard lock(a->queue->mutex);
    left.swap(a->queue->entries);
    a->queue->anchor = nullptr;
  }
  // Senders from other threads wait for an answer: their windows are gone now.
  for (QueueEntry& e : left)
    if (e.work) e.work();
  a->queue.reset();
  return TRUE;
}
