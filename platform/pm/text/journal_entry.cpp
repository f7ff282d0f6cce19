/*
 * Builds a log line as a list of "NAME=value" strings and passes such a list to the systemd
 * journal as one entry. A false result tells the caller that the journal did not take the line.
 */
#include "platform/pm/text/journal_entry.h"

#include "platform/systemd_library.h"

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

namespace pmdrv::text {

std::vector<std::string> journal_entry(const std::string& text, bool error,
                                       const std::string& item_fields) {
  std::vector<std::string> entry{"MESSAGE=" + text, error ? "PRIORITY=3" : "PRIORITY=6",
                                 std::string("SYSLOG_IDENTIFIER=") + program_invocation_short_name};
  // Each zero ends a field, and the last one may lack it: "A=1", a zero and "B=2" give two fields.
  // A zero at the very end adds no empty field.
  for (size_t at = 0; at < item_fields.size();) {
    const size_t end = item_fields.find('\0', at);
    entry.push_back(item_fields.substr(at, end - at));
    at = end == std::string::npos ? end : end + 1;
  }
  return entry;
}

bool send_to_journal(const std::vector<std::string>& entry) {
  // libsystemd counts a missing socket as sent: the line would be lost.
  if (access("/run/systemd/journal/socket", F_OK) != 0) return false;
  const platform::SystemdLibrary* systemd = platform::Systemd();
  if (!systemd) return false;
  // These point into the entry's strings without copying, so the entry must stay unchanged until
  // the call returns.
  std::vector<iovec> iov;
  iov.reserve(entry.size());
  for (const std::string& field : entry)
    iov.push_back({const_cast<char*>(field.data()), field.size()});
  return systemd->journal_sendv(iov.data(), static_cast<int>(iov.size())) >= 0;
}

}  // namespace pmdrv::text
