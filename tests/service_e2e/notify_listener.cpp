/*
 * Binds a datagram socket at the given path and gathers what arrives on it. Nothing reads between
 * calls: lines grows only inside WaitFor, which tests its predicate before each read and so can
 * succeed on lines already held.
 */
#include "tests/service_e2e/notify_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>

NotifyListener::NotifyListener(const std::filesystem::path& path) : path_(path) {
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // Copying one byte less than the array holds keeps the last zero of addr as terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

NotifyListener::~NotifyListener() {
  if (fd_ >= 0) close(fd_);
  std::filesystem::remove(path_);
}

std::string NotifyListener::Env() const {
  return "NOTIFY_SOCKET=" + path_.string();
}

bool NotifyListener::WaitFor(const std::function<bool(const std::vector<std::string>&)>& fn,
                             int cSeconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(cSeconds);
  while (!fn(lines)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // Poll gets only the time left, so messages that never satisfy fn cannot push back the
    // deadline. After a failed bind, fd_ is -1 and this returns at once.
    if (fd_ < 0 || left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
      return fn(lines);
    char buf[4096];
    ssize_t cb = recv(fd_, buf, sizeof buf, 0);
    if (cb <= 0) continue;
    std::istringstream message(std::string(buf, static_cast<size_t>(cb)));
    for (std::string line; std::getline(message, line);) lines.push_back(line);
  }
  return true;
}
