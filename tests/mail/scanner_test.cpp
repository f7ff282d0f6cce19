#include "mail/scanner.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/file_holder.h"
#include "tests/mail/mail_test_files.h"

namespace fs = std::filesystem;

// The scanner never ends, so its record lives as long as the test program.
static MonitorState ScannedState;
static InboundArea Inbound;

// Starts a scanner on one inbound directory. The scanner runs until the process
// ends and the state it reads never changes once it runs: the inbound's path is kept
// for it, and the directory stays (emptied by EmptyInbound), so the scanner, woken by
// the test's last changes, finds an empty inbound.
static void StartScanner(MonitorState& state, InboundArea& area, const std::string& strInbound) {
  area.pszPath = strdup(strInbound.c_str());
  state.pInboundAreas = &area;
  DosCreateMutexSem(nullptr, &state.hmtxPending, 0, FALSE);
  DosCreateEventSem(nullptr, &state.hevNewMail, 0, FALSE);
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(&tid, ScannerThread, &state, CREATE_READY, 2048), NO_ERROR);
}

// A directory for the scanner's inbound that outlives the test: the scanner still
// runs when the test ends. Each stays reachable from here, so no leak checker counts
// it, and nothing destroys it at exit under a running scanner.
static TestDirectory& KeptInbound() {
  static auto* pKept = new std::vector<TestDirectory*>;
  pKept->push_back(new TestDirectory);
  return *pKept->back();
}

// Removes what the test left in the inbound.
static void EmptyInbound(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

// Waits for the next offer and takes the pending list as the mover would.
static std::vector<std::string> TakeOffered(MonitorState& state = ScannedState) {
  std::vector<std::string> paths;
  if (DosWaitEventSem(state.hevNewMail, 60000) != NO_ERROR) return paths;
  ULONG ulPostCount = 0;
  DosResetEventSem(state.hevNewMail, &ulPostCount);
  DosRequestMutexSem(state.hmtxPending, SEM_INDEFINITE_WAIT);
  PendingFile* pFile = state.pPendingFiles;
  state.pPendingFiles = nullptr;
  DosReleaseMutexSem(state.hmtxPending);
  while (pFile != nullptr) {
    PendingFile* pNext = pFile->pNext;
    paths.push_back(pFile->pszPath);
    std::free(pFile->pszPath);
    std::free(pFile);
    pFile = pNext;
  }
  return paths;
}

TEST(Scanner, OffersOnlyCompletelyReceivedMailFiles) {
  TestDirectory& dir = KeptInbound();
  fs::path mail = dir.path / "DONE.MO0";
  fs::path held = dir.path / "BUSY.TU0";
  WriteTextFile(mail, "bundle");
  WriteTextFile(held, "half a bundle");
  WriteTextFile(dir.path / "NOTES.TXT", "not mail");
  WriteTextFile(dir.path / ".HIDDEN.MO0", "hidden");
  fs::create_directory(dir.path / "SUBDIR.MO0");
  mkfifo((dir.path / "PIPE.MO0").c_str(), 0644);
  int fdSocket = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (dir.path / "SOCKET.MO0").c_str(), sizeof addr.sun_path - 1);
  bind(fdSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  pid_t pidHolder = HoldFileOpen(held.c_str(), O_RDONLY);
  ASSERT_GT(pidHolder, 0);

  std::string strInbound = dir.path.string();
  StartScanner(ScannedState, Inbound, strInbound);

  // Two offers of the finished file: whole passes in between skipped everything else.
  int cMailOffers = 0;
  for (int i = 0; i < 5 && cMailOffers < 2; i++) {
    for (const std::string& path : TakeOffered()) {
      EXPECT_EQ(path, mail.string());
      cMailOffers++;
    }
  }
  EXPECT_EQ(cMailOffers, 2);

  fs::remove(mail);
  ReleaseFile(pidHolder);
  bool fHeldOffered = false;
  for (int i = 0; i < 5 && !fHeldOffered; i++) {
    for (const std::string& path : TakeOffered()) {
      fHeldOffered = fHeldOffered || path == held.string();
      EXPECT_TRUE(path == held.string() || path == mail.string()) << path;
    }
  }
  EXPECT_TRUE(fHeldOffered) << "a closed file is offered on a later pass";
  close(fdSocket);
  EmptyInbound(dir.path);
}

// The pause after each offer is the design: a backlog reaches the mover one file a
// second, never in one batch. Three files, so the last offer comes two pauses after
// the first pass began.
TEST(Scanner, OffersABacklogOneFileASecond) {
  static MonitorState BacklogState;
  static InboundArea BacklogInbound;
  TestDirectory& dir = KeptInbound();
  std::set<std::string> expected;
  for (const char* pszName : {"A.MO0", "B.TU0", "C.PKT"}) {
    WriteTextFile(dir.path / pszName, "bundle");
    expected.insert((dir.path / pszName).string());
  }
  std::string strInbound = dir.path.string();
  auto start = std::chrono::steady_clock::now();
  StartScanner(BacklogState, BacklogInbound, strInbound);

  std::set<std::string> offered;
  for (int i = 0; i < 10 && offered != expected; i++) {
    for (const std::string& path : TakeOffered(BacklogState)) offered.insert(path);
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(offered, expected);
  EXPECT_GE(elapsed, std::chrono::milliseconds(2000)) << "the offers came without the pauses";
  EmptyInbound(dir.path);
}
