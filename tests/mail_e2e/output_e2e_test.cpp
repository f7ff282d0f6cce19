// The real tavro's standard output when its reader goes away or stops reading (the
// mail keeps moving and a request to end is still answered), and when it is the
// systemd journal.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ostream>
#include <regex>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/journal_namespace.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

namespace {

struct Pipe {
  int fdRead = -1, fdWrite = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) fdRead = fds[0], fdWrite = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (fdRead >= 0) close(fdRead);
    fdRead = -1;
  }
  void CloseWrite() {
    if (fdWrite >= 0) close(fdWrite);
    fdWrite = -1;
  }
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(fdRead, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Fills the pipe while its writing end is non-blocking, and leaves it blocking, as a
  // child will see it.
  void Fill() {
    fcntl(fdWrite, F_SETPIPE_SZ, 4096);
    int flags = fcntl(fdWrite, F_GETFL);
    fcntl(fdWrite, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(fdWrite, block.data(), block.size()) > 0) {
    }
    while (write(fdWrite, "x", 1) > 0) {
    }
    fcntl(fdWrite, F_SETFL, flags);
  }
};

// Waits until the processor has run once and taken the file.
bool WaitUntilTaken(const fs::path& dir, const std::string& strName) {
  for (int i = 0; i < 1200; i++) {
    if (ProcessorRuns(dir) == std::vector<std::string>{"run: " + strName + " "} &&
        fs::exists(dir / "taken" / strName))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TavroOptions WritingTo(const Pipe& pipe) {
  TavroOptions options;
  options.fdStdout = pipe.fdWrite;
  return options;
}

class ActivityOutput : public ::testing::Test {
 protected:
  void SetUp() override { SetUpMailDirectory(dir.path); }
  void TearDown() override {
    if (IsSkipped()) return;
    EXPECT_EQ(StopTavro(run), 0);
  }

  TestDirectory dir;
  fs::path inbound = dir.path / "inbound";
  Pipe pipe;  // tavro's standard output, open until it has ended
  TavroRun run;
};

// As `tavro | head -1`.
TEST_F(ActivityOutput, ReaderLeavingAfterOneLineEndsNothingAndMailKeepsMoving) {
  run = StartTavro(dir.path, false, WritingTo(pipe));
  pipe.CloseWrite();
  std::string strFirst = pipe.ReadLine();
  EXPECT_TRUE(strFirst.ends_with(" Ready")) << strFirst;
  pipe.CloseRead();

  WriteTextFile(inbound / "AFTER.MO0", "mail after the reader left");
  ASSERT_TRUE(WaitUntilTaken(dir.path, "AFTER.MO0"));
  EXPECT_EQ(ReadTextFile(dir.path / "taken" / "AFTER.MO0"), "mail after the reader left");
  EXPECT_FALSE(fs::exists(inbound / "AFTER.MO0"));
}

// A reader that never reads: no line can be written, yet the mail moves and a request
// to end ends tavro with status 0.
TEST_F(ActivityOutput, FullPipeHoldsNeitherTheMailNorARequestToEnd) {
  pipe.Fill();
  WriteTextFile(inbound / "FULL.MO0", "mail while nobody reads");
  run = StartTavro(dir.path, false, WritingTo(pipe));
  pipe.CloseWrite();

  ASSERT_TRUE(WaitUntilTaken(dir.path, "FULL.MO0"));
  // TearDown asks it to end while the pipe is still full.
}

// Whole lines of a file, as written so far.
std::vector<std::string> FileLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line) && !in.eof();) lines.push_back(line);
  return lines;
}

bool WaitForLineContaining(const fs::path& path, const std::string& strPart) {
  for (int i = 0; i < 1200; i++) {
    for (const std::string& line : FileLines(path))
      if (line.find(strPart) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

struct JournalCase {
  const char* pszName;
  bool fStdoutIsTheJournal;  // JOURNAL_STREAM names standard output, or another file
  bool fJournalHasGone;      // its socket is there, but nobody receives on it
};

void PrintTo(const JournalCase& c, std::ostream* pos) {
  *pos << c.pszName;
}

class JournalStream : public ActivityOutput, public testing::WithParamInterface<JournalCase> {};

// A datagram socket's name that refuses every datagram, as a journal's that has ended.
void LeaveSocketWithoutReader(const fs::path& path) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  close(fd);
}

// Red lines are errors to the journal, the others information: as text when the
// journal does not take them as entries; without the journal the lines are as always.
TEST_P(JournalStream, LinesCarryTheJournalsPriorityOnlyWhenStdoutIsTheJournal) {
  const fs::path out = dir.path / "stdout.log", other = dir.path / "other.log";
  WriteTextFile(out, "");
  WriteTextFile(other, "");
  TavroOptions options;
  if (GetParam().fStdoutIsTheJournal) {
    if (std::string strWhy = JournalNamespaceUnavailable(); !strWhy.empty()) GTEST_SKIP() << strWhy;
    fs::create_directory(dir.path / "journal");
    if (GetParam().fJournalHasGone) LeaveSocketWithoutReader(dir.path / "journal" / "socket");
    options.wrapper = InJournalNamespace(dir.path / "journal");
  }
  int fd = open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  options.fdStdout = fd;
  options.env = {JournalStreamOf(GetParam().fStdoutIsTheJournal ? out : other)};
  run = StartTavro(dir.path, false, options);
  close(fd);

  ASSERT_TRUE(WaitForLineContaining(out, "Waiting for mail"));
  // With the holding directory gone the copy fails: a red line.
  fs::remove_all(dir.path / "hold");
  WriteTextFile(inbound / "RED.MO0", "mail with nowhere to go");
  ASSERT_TRUE(WaitForLineContaining(out, "Copy of "));

  std::vector<std::string> lines = FileLines(out);
  const std::regex timestamped("\\d\\d [A-Z][a-z][a-z] \\d\\d:\\d\\d:\\d\\d .*");
  for (const std::string& line : lines) {
    bool fRed = line.find("Copy of ") != std::string::npos;
    std::string strPrefix = !GetParam().fStdoutIsTheJournal ? "" : fRed ? "<3>" : "<6>";
    EXPECT_TRUE(line.starts_with(strPrefix) &&
                std::regex_match(line.substr(strPrefix.size()), timestamped))
        << line;
  }
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.ends_with(" Ready"); }));
}

INSTANTIATE_TEST_SUITE_P(ActivityOutput, JournalStream,
                         testing::Values(JournalCase{"StdoutIsTheJournalWithoutItsSocket", true,
                                                     false},
                                         JournalCase{"StdoutIsAJournalThatHasEnded", true, true},
                                         JournalCase{"JournalIsAnotherFile", false, false}),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
