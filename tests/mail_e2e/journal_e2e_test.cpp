// The real tavro with the systemd journal as its standard output: each activity line
// is an entry of its own, with its kind's MESSAGE_ID and the fields of what it is
// about, sent to a socket that stands in for the journal's.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/journal_namespace.h"
#include "tests/mail_e2e/tavro_run.h"
#include "ui/log_kinds.h"

namespace fs = std::filesystem;

namespace {

using Entry = std::map<std::string, std::string>;

// One datagram of the journal's native protocol: "KEY=value" lines or, for a value
// that holds a line feed, the key and a line feed, the value's length (64 bits,
// little-endian), the value and a line feed.
Entry ParseEntry(const std::string& datagram) {
  Entry entry;
  size_t at = 0;
  while (at < datagram.size()) {
    const size_t eol = datagram.find('\n', at), eq = datagram.find('=', at);
    if (eol == std::string::npos) break;
    if (eq < eol) {
      entry[datagram.substr(at, eq - at)] = datagram.substr(eq + 1, eol - eq - 1);
      at = eol + 1;
      continue;
    }
    if (eol + 9 > datagram.size()) break;
    uint64_t len = 0;
    for (int k = 7; k >= 0; --k) len = len << 8 | static_cast<unsigned char>(datagram[eol + 1 + k]);
    entry[datagram.substr(at, eol - at)] = datagram.substr(eol + 9, len);
    at = eol + 9 + len + 1;
  }
  return entry;
}

// The journal's socket, dir/socket, and the entries it has received.
class JournalSocket {
 public:
  explicit JournalSocket(const fs::path& dir) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (dir / "socket").c_str(), sizeof addr.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv = {1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~JournalSocket() { close(fd_); }
  bool Bound() const { return bound_; }

  // Receives until an entry satisfies fn; that entry, or an empty one after the time
  // bound (for a hang only).
  Entry WaitFor(const std::function<bool(const Entry&)>& fn) {
    for (const Entry& e : entries)
      if (fn(e)) return e;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(480);
    std::string buf(1 << 20, '\0');
    while (std::chrono::steady_clock::now() < deadline) {
      ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) continue;
      entries.push_back(ParseEntry(buf.substr(0, n)));
      if (fn(entries.back())) return entries.back();
    }
    return {};
  }
  Entry WaitForKind(ULONG ulKind) {
    return WaitFor([ulKind](const Entry& e) {
      auto it = e.find("MESSAGE_ID");
      return it != e.end() && it->second == LogKinds[ulKind].pszMessageId;
    });
  }

  std::vector<Entry> entries;

 private:
  int fd_;
  bool bound_ = false;
};

bool IsTimestamped(const std::string& strMessage, const std::string& strText) {
  static const std::regex timestamp("\\d\\d [A-Z][a-z][a-z] \\d\\d:\\d\\d:\\d\\d ");
  return strMessage.size() > 16 && std::regex_match(strMessage.substr(0, 16), timestamp) &&
         strMessage.substr(16) == strText;
}

class JournalEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string strWhy = JournalNamespaceUnavailable(); !strWhy.empty()) GTEST_SKIP() << strWhy;
    SetUpMailDirectory(dir.path);
    fs::create_directory(journal);
    WriteTextFile(out, "");
  }

  TavroRun Start() {
    TavroOptions options;
    options.fdStdout = open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    options.env = {JournalStreamOf(out)};
    options.wrapper = InJournalNamespace(journal);
    TavroRun started = StartTavro(dir.path, false, options);
    close(options.fdStdout);
    return started;
  }

  TestDirectory dir;
  fs::path inbound = dir.path / "inbound", journal = dir.path / "journal";
  fs::path out = dir.path / "stdout.log";
};

// `journalctl TAVRO_FILE=...` tells one bundle's story: its move, and a copy that
// failed, with the return code in a field of its own (a name with a line feed
// travels whole, as a binary field).
TEST_F(JournalEntries, MoveAndFailedCopyCarryTheirKindAndWhatTheyAreAbout) {
  JournalSocket socket(journal);
  ASSERT_TRUE(socket.Bound());
  TavroRun run = Start();
  ASSERT_FALSE(socket.WaitForKind(LK_READY).empty());

  const fs::path bundle = inbound / "0000beef.mo0";
  WriteTextFile(bundle, "a bundle");
  Entry moved = socket.WaitForKind(LK_MOVED);
  EXPECT_EQ(moved["TAVRO_FILE"], bundle.string());
  EXPECT_EQ(moved["TAVRO_HOLD"], (dir.path / "hold" / "0000beef.mo0").string());
  EXPECT_EQ(moved["PRIORITY"], "6");
  EXPECT_EQ(moved["SYSLOG_IDENTIFIER"], "tavro");
  EXPECT_TRUE(IsTimestamped(moved["MESSAGE"], "Moved " + bundle.string())) << moved["MESSAGE"];
  ASSERT_FALSE(socket.WaitForKind(LK_PROCESSOR_ENDED).empty());

  // With the holding directory gone the copy fails.
  fs::remove_all(dir.path / "hold");
  const fs::path odd = inbound / "line\nfeed.mo0";
  WriteTextFile(odd, "a bundle with a line feed in its name");
  Entry failed = socket.WaitForKind(LK_COPY_FAILED);
  EXPECT_EQ(failed["TAVRO_FILE"], odd.string());
  EXPECT_EQ(failed["PRIORITY"], "3");
  EXPECT_FALSE(failed["TAVRO_RC"].empty());
  EXPECT_TRUE(IsTimestamped(
      failed["MESSAGE"],
      "Copy of " + inbound.string() + "/line\\nfeed.mo0 failed, RC=" + failed["TAVRO_RC"]))
      << failed["MESSAGE"];

  EXPECT_EQ(StopTavro(run), 0);
  ASSERT_FALSE(socket.WaitForKind(LK_ENDED).empty());
  for (const Entry& e : socket.entries) EXPECT_EQ(e.count("MESSAGE_ID"), 1u) << e.at("MESSAGE");
  // What the journal took is not written again as text.
  EXPECT_EQ(ReadTextFile(out), "");
}

}  // namespace
