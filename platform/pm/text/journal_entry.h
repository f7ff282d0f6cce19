// A line for the systemd journal, sent in its native protocol through libsystemd,
// which is loaded only when the first such line is sent.
#pragma once

#include <string>
#include <vector>

namespace pmdrv::text {

// The journal's fields of one line: "MESSAGE=" the text, its PRIORITY (3 for an
// error, else 6), the process's SYSLOG_IDENTIFIER as the journal's stream gives it,
// then the item's own fields (zero-separated "NAME=value" strings).
std::vector<std::string> journal_entry(const std::string& text, bool error,
                                       const std::string& item_fields);

// Sends the entry; false when libsystemd cannot be loaded or the journal refuses it.
bool send_to_journal(const std::vector<std::string>& entry);

}  // namespace pmdrv::text
