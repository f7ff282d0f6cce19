// A service manager's notify socket, as systemd binds it: a Unix datagram socket
// whose path the program finds in NOTIFY_SOCKET.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class NotifyListener {
 public:
  explicit NotifyListener(const std::filesystem::path& path);
  ~NotifyListener();
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  // "NOTIFY_SOCKET=<path>", for the program's environment.
  std::string Env() const;
  // Reads what arrives until fn holds for the lines received so far, or until
  // cSeconds have passed; the result of fn.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& fn, int cSeconds = 120);
  // Every "NAME=value" line received, in order (a message may hold several).
  std::vector<std::string> lines;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};
