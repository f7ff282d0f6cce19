#include "platform/pm/text/line_writer.h"

#include "platform/pm/text/journal_entry.h"
#include "platform/pm/text/line_printer.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pmdrv::text {

namespace {

// Twice what the window keeps: a burst never outruns a reader that reads, and the
// memory of a reader that does not stays small.
constexpr size_t kQueuedLinesMax = 1000;
constexpr auto kFinishTimeMax = std::chrono::seconds(2);

struct Writer {
  pid_t pid = getpid();
  std::mutex mutex;
  std::condition_variable queued;
  std::condition_variable idle;  // the queue is empty and no write is under way
  std::deque<Line> lines;
  bool writing = false;
};

// Never destroyed: the thread may sit in a write until the process ends.
std::atomic<Writer*> current{nullptr};

void write_lines(Writer* w) {
  std::unique_lock lock(w->mutex);
  for (;;) {
    w->queued.wait(lock, [w] { return !w->lines.empty(); });
    Line line = std::move(w->lines.front());
    w->lines.pop_front();
    w->writing = true;
    lock.unlock();
    if (line.journal.empty() || !send_to_journal(line.journal))
      write_all(STDOUT_FILENO, line.bytes);
    lock.lock();
    w->writing = false;
    if (w->lines.empty()) w->idle.notify_all();
  }
}

// The writer of this process; a child made by fork has no writer thread and starts
// its own.
Writer* writer() {
  Writer* w = current.load();
  if (w && w->pid == getpid()) return w;
  auto* fresh = new Writer;
  if (!current.compare_exchange_strong(w, fresh)) {
    delete fresh;
    return w;
  }
  std::thread(write_lines, fresh).detach();
  return fresh;
}

}  // namespace

void write_later(Line line) {
  Writer* w = writer();
  std::lock_guard lock(w->mutex);
  if (w->lines.size() >= kQueuedLinesMax) return;
  w->lines.push_back(std::move(line));
  w->queued.notify_one();
}

void finish_writing() {
  Writer* w = current.load();
  if (!w || w->pid != getpid()) return;
  std::unique_lock lock(w->mutex);
  w->idle.wait_for(lock, kFinishTimeMax, [w] { return w->lines.empty() && !w->writing; });
}

}  // namespace pmdrv::text
