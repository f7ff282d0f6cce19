/*
 * Polls an inotify descriptor in slices of 100 ms and passes each event to the caller's test until
 * that accepts one or the deadline passes.
 */
#include "tests/mail/inotify_wait.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

bool WaitForInotify(const std::filesystem::path& path, uint32_t mask, int cSeconds,
                    const std::function<bool(const inotify_event&)>& fnDone,
                    const std::function<void()>& fnWatching) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  inotify_add_watch(fd, path.c_str(), mask);
  if (fnWatching) fnWatching();
  bool fDone = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(cSeconds);
  while (!fDone && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd = {fd, POLLIN, 0};
    // A timeout or an interrupted poll only leads back to the deadline check.
    if (poll(&pfd, 1, 100) <= 0) continue;
    alignas(inotify_event) char buf[4096];
    ssize_t cb = read(fd, buf, sizeof buf);
    for (ssize_t off = 0; off < cb && !fDone;) {
      const inotify_event* pEvent = reinterpret_cast<const inotify_event*>(buf + off);
      fDone = fnDone(*pEvent);
      // A record is followed by len bytes of name, so the next one starts after both.
      off += sizeof(inotify_event) + pEvent->len;
    }
  }
  close(fd);
  return fDone;
}
