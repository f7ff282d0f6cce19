// TAVRO between a real mailer and a real tosser: binkd sends a netmail packet, a small
// and a large echomail bundle from node 2:5000/2 to node 2:5000/1 over a
// password-protected, rate-limited session on 127.0.0.1; TAVRO watches 2:5000/1's
// inbound directory and crashmail tosses from TAVRO's holding directory into a
// *.MSG netmail area and a JAM echo area. The large transfer is killed midway and
// resumed. Node 2:5000/1 is the example the package ships beside Debian's binkd as
// installed: Debian's binkd.cfg with the operator's address and port, the example's
// binkd.inc, and binkd and TAVRO each confined as its own unit confines it
// (run_confined.sh), with the test's directories in place of /var/spool/ftn and
// /var/log/binkd. Its link is the one in this folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"
#include "tests/peers/fido_areas.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const fs::path kPeers = TAVRO_PEERS_DIR;
const fs::path kExamples = TAVRO_EXAMPLES_DIR;
const fs::path kTavroUnit = kExamples.parent_path() / "tavro@.service.in";
// Debian's binkd package: its unit, its configuration, and the directories its unit
// may write, where the example's node lives.
const fs::path kBinkdUnit = "/lib/systemd/system/binkd.service";
const fs::path kBinkdCfg = "/etc/binkd/binkd.cfg";
const fs::path kBinkdInc = "/etc/binkd/binkd.inc";
const fs::path kSpool = "/var/spool/ftn";
const fs::path kBinkdLogDir = "/var/log/binkd";

// The program's full path from PATH or the system directories, or empty.
std::string FindProgram(const std::string& strName) {
  std::string strPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::stringstream dirs(strPath + ":/usr/sbin:/sbin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path candidate = fs::path(dir) / strName;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// A port on 127.0.0.1 that nobody listens on now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t cb = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &cb);
  close(fd);
  return ntohs(addr.sin_port);
}

bool Listening(int iPort) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(iPort);
  bool fConnected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return fConnected;
}

// Runs the command in a process group of its own (binkd forks a child per session),
// in dir, with both outputs in the file.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& dir, const fs::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status, or -1 when it still runs after the time limit.
int WaitForProcess(pid_t pid, int cSeconds) {
  for (int i = 0; i < cSeconds * 10; i++) {
    int iStatus = 0;
    if (waitpid(pid, &iStatus, WNOHANG) == pid)
      return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

void KillGroup(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Why the units' confinement cannot be emulated here, or empty. User ftn is made as
// Debian's binkd package makes it, should it be missing.
std::string WhyNotConfined() {
  if (geteuid() != 0) return "the units' confinement is emulated in mount namespaces: needs root";
  for (const fs::path& path : {kBinkdUnit, kBinkdCfg, kBinkdInc, kSpool, kBinkdLogDir}) {
    if (!fs::exists(path)) return "Debian's binkd package is needed: there is no " + path.string();
  }
  if (std::system("unshare --mount true > /dev/null 2>&1") != 0)
    return "no mount namespace can be made here (no CAP_SYS_ADMIN?)";
  if (!getpwnam("ftn") && std::system("adduser --system --home /var/spool/ftn --uid 64000 --group "
                                      "--disabled-password --gecos Fidonet ftn > /dev/null") != 0)
    return "there is no user ftn, and adduser could not make it";
  const std::string strCommand =
      "setpriv --reuid=ftn --regid=ftn --init-groups test -x '" + std::string(TAVRO_EXE) + "'";
  if (std::system(strCommand.c_str()) != 0)
    return std::string("user ftn may not run ") + TAVRO_EXE + " (a directory on the way is closed)";
  return "";
}

// The command that runs a unit's process confined as the unit confines it, with each
// of the test's directories in place of the system's (maps: "system path=test path").
std::vector<std::string> Confined(const fs::path& unit, const std::string& strInstance,
                                  const std::vector<std::string>& maps) {
  std::vector<std::string> args{"/bin/bash", (kPeers / "run_confined.sh").string(), unit.string(),
                                strInstance};
  args.insert(args.end(), maps.begin(), maps.end());
  return args;
}

// The lines of Debian's binkd.cfg that the examples' README tells the operator to
// delete: they name DOS paths of another node.
const char* const kBinkdCfgLinesToDelete[] = {
    "domain pascalnet d:\\\\fido\\\\outbound\\\\pascalne 115",
    "exec \"d:\\\\fido\\\\allfix\\\\allfix.exe RP -SRIF *S\" *.req",
};

// Debian's binkd.cfg as an operator edits it: the node's address, the README's lines
// deleted, and the test's port.
std::string OperatorsBinkdCfg(int iPort) {
  std::stringstream in(ReadTextFile(kBinkdCfg));
  std::string strCfg;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("address ", 0) == 0) line = "address 2:5000/1@fidonet";
    if (line == "#iport binkp") line = "iport " + std::to_string(iPort);
    if (std::find(std::begin(kBinkdCfgLinesToDelete), std::end(kBinkdCfgLinesToDelete), line) !=
        std::end(kBinkdCfgLinesToDelete))
      continue;
    strCfg += line + "\n";
  }
  return strCfg;
}

void ChownToFtn(const fs::path& path) {
  const passwd* pw = getpwnam("ftn");
  if (lchown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) ADD_FAILURE() << "chown " << path;
  if (!fs::is_directory(path)) return;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    if (lchown(entry.path().c_str(), pw->pw_uid, pw->pw_gid) != 0)
      ADD_FAILURE() << "chown " << entry.path();
  }
}

bool PollFor(const std::function<bool()>& fn, int cSeconds = 120) {
  for (int i = 0; i < cSeconds * 10; i++) {
    if (fn()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The file with its node directory and port (pszDir, pszPort) replaced by the test's.
void Instantiate(const fs::path& source, const fs::path& target, const char* pszDir,
                 const char* pszPort, const fs::path& dir, int iPort) {
  std::string text = ReadTextFile(source);
  text = std::regex_replace(text, std::regex(pszDir), dir.string());
  text = std::regex_replace(text, std::regex(pszPort), std::to_string(iPort));
  WriteTextFile(target, text);
  fs::permissions(target, fs::status(source).permissions());
}

std::vector<fs::path> Files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  return files;
}

std::string Sha256(const fs::path& file) {
  std::string strCommand = "sha256sum '" + file.string() + "'";
  FILE* pPipe = popen(strCommand.c_str(), "r");
  char szHash[65] = {};
  if (pPipe) {
    if (std::fread(szHash, 1, 64, pPipe) != 64) szHash[0] = '\0';
    pclose(pPipe);
  }
  return szHash;
}

// Binkp lines end in CR in the stored text; the written text in LF.
std::string StoredText(const std::string& strText) {
  std::string s = strText;
  std::replace(s.begin(), s.end(), '\n', '\r');
  return s;
}

class BinkdCrashmail : public ::testing::Test {
 protected:
  void SetUp() override {
    strBinkd = FindProgram("binkd");
    if (strBinkd.empty() || FindProgram("crashmail").empty() || FindProgram("crashwrite").empty() ||
        FindProgram("zip").empty())
      GTEST_SKIP() << "binkd, crashmail, crashwrite and zip are needed (scripts/install-deps.sh)";
    const std::string strWhyNot = WhyNotConfined();
    if (!strWhyNot.empty()) GTEST_SKIP() << strWhyNot;
    iPort = FreePort();
    // As Debian's binkd package leaves them, then as the example's operator does.
    for (const char* pszDir : {"inb", "outb"}) fs::create_directories(spool / pszDir);
    fs::create_directories(binkdLog);
    for (const char* pszFile : {"JOV.CFG", "crashmail.prefs", "toss.sh"})
      fs::copy_file(kExamples / pszFile, spool / pszFile);
    for (const char* pszDir : {"hold", "tmp", "packets", "msg/netmail"})
      fs::create_directories(spool / pszDir);
    fs::create_directories(etc);
    WriteTextFile(etc / "binkd.cfg", OperatorsBinkdCfg(iPort));
    for (const char* pszEdited : {"\naddress 2:5000/1@fidonet\n", "\niport "})
      ASSERT_NE(ReadTextFile(etc / "binkd.cfg").find(pszEdited), std::string::npos)
          << kBinkdCfg << " lacks the address line or the line #iport binkp";
    // The README names them as Debian's file has them.
    for (const char* pszDeleted : kBinkdCfgLinesToDelete) {
      EXPECT_NE(ReadTextFile(kBinkdCfg).find(std::string("\n") + pszDeleted + "\n"),
                std::string::npos)
          << kBinkdCfg << " lacks " << pszDeleted;
      EXPECT_NE(ReadTextFile(kExamples / "README").find(pszDeleted), std::string::npos)
          << "the examples' README does not say to delete " << pszDeleted;
    }
    fs::copy_file(kExamples / "binkd.inc", etc / "binkd.inc");
    fs::permissions(etc / "binkd.inc", fs::perms::owner_read | fs::perms::owner_write);
    for (const fs::path& path : {spool, binkdLog, etc / "binkd.inc"}) ChownToFtn(path);
    fs::create_directories(sender / "inbound");
    Instantiate(kPeers / "sender" / "binkd.cfg", sender / "binkd.cfg", "@DIR@", "@PORT@", sender,
                iPort);
  }

  void TearDown() override {
    KillGroup(pidSender);
    KillGroup(pidReceiver);
    StopTavro(tavro);
    if (HasFailure()) {
      for (const fs::path& log : {scratch.path / "binkd.out", binkdLog / "binkd",
                                  sender / "binkd.log", spool / "stdout.log", spool / "stderr.log",
                                  spool / "crashmail.log", spool / "toss.log"})
        std::cerr << "--- " << log.filename() << " of " << log.parent_path().filename() << "\n"
                  << ReadTextFile(log);
    }
  }

  // binkd as Debian's unit starts it, on the test's directories and configuration.
  pid_t StartReceiver() {
    return Spawn(Confined(kBinkdUnit, "-",
                          {kSpool.string() + "=" + spool.string(),
                           kBinkdLogDir.string() + "=" + binkdLog.string(),
                           kBinkdCfg.string() + "=" + (etc / "binkd.cfg").string(),
                           kBinkdInc.string() + "=" + (etc / "binkd.inc").string()}),
                 scratch.path, scratch.path / "binkd.out");
  }

  // TAVRO as tavro@var-spool-ftn.service starts it, with the given arguments.
  TavroRun StartConfinedTavro(const std::vector<std::string>& args = {}) {
    TavroOptions options;
    options.wrapper =
        Confined(kTavroUnit, "var/spool/ftn", {kSpool.string() + "=" + spool.string()});
    options.wrapper.push_back("--");
    options.args = args;
    return StartTavro(spool, false, options);
  }

  pid_t StartSender() {
    return Spawn({strBinkd, "-p", "-P", "2:5000/1", "binkd.cfg"}, sender, sender / "out.log");
  }

  std::string MadeText(const std::string& strSubject) {
    return ReadTextFile(sender / "made" / "text" / (strSubject + ".txt"));
  }

  TestDirectory scratch;
  fs::path spool = scratch.path / "spool";   // in place of /var/spool/ftn
  fs::path binkdLog = scratch.path / "log";  // in place of /var/log/binkd
  fs::path etc = scratch.path / "etc";       // binkd.cfg and binkd.inc
  fs::path sender = scratch.path / "sender";
  fs::path inbound = spool / "inb";
  std::string strBinkd;
  int iPort = 0;
  pid_t pidReceiver = -1;
  pid_t pidSender = -1;
  TavroRun tavro;
};

bool HasPartial(const fs::path& dir, uintmax_t cbAtLeast) {
  for (const fs::path& file : Files(dir)) {
    if (file.extension() == ".dt" && fs::file_size(file) >= cbAtLeast) return true;
  }
  return false;
}

TEST_F(BinkdCrashmail, ShippedNodeUnderBothUnitsTossesMailKilledAndResumedWhole) {
  const int cLarge = 60;
  ASSERT_EQ(std::system(("'" + (kPeers / "make_outbound.sh").string() + "' '" + sender.string() +
                         "' " + std::to_string(cLarge))
                            .c_str()),
            0);
  const fs::path smallBundle = sender / "made" / "0000fff1.mo0";
  const fs::path largeBundle = sender / "made" / "0000fff1.tu0";
  const uintmax_t cbLarge = fs::file_size(largeBundle);

  pidReceiver = StartReceiver();
  ASSERT_TRUE(PollFor([&] { return Listening(iPort); })) << "binkd does not answer";
  // The unit's check before the start, which warns of a directory it may not write,
  // then the start.
  tavro = StartConfinedTavro({"--check"});
  ASSERT_EQ(WaitForExit(tavro, 120), 0) << ReadTextFile(spool / "stdout.log");
  ASSERT_EQ(ReadTextFile(spool / "stderr.log"), "");
  tavro = StartConfinedTavro();
  ASSERT_TRUE(WaitForLine(tavro, "Waiting for mail"));

  // The link is cut while the large bundle is on its way: binkd keeps the part it has
  // as a .dt file beside the mail TAVRO moves meanwhile.
  pidSender = StartSender();
  ASSERT_TRUE(PollFor([&] { return HasPartial(inbound, cbLarge / 4); }));
  KillGroup(pidSender);
  pidSender = -1;
  ASSERT_TRUE(WaitForLine(tavro, "Moved " + (kSpool / "inb" / "0000fff1.mo0").string()));
  ASSERT_TRUE(WaitForLine(tavro, (kSpool / "toss.sh").string() + " ended"));
  EXPECT_TRUE(HasPartial(inbound, cbLarge / 4));
  EXPECT_FALSE(fs::exists(inbound / "0000fff1.tu0"));
  // crashmail refuses the packet with the wrong password and leaves it as .bad, where
  // it stays through the toss that follows the resumed bundle.
  ASSERT_TRUE(PollFor([&] { return fs::exists(spool / "hold" / "0000bad1.pkt.bad"); }));

  // As a sysop would after the crash: the killed binkd's busy flags go.
  for (const fs::path& file : Files(sender / "outbound")) {
    if (file.extension() == ".bsy" || file.extension() == ".csy") fs::remove(file);
  }
  pidSender = StartSender();
  EXPECT_EQ(WaitForProcess(pidSender, 120), 0);
  pidSender = -1;
  const std::string strReceiverLog = ReadTextFile(binkdLog / "binkd");
  EXPECT_TRUE(std::regex_search(
      strReceiverLog, std::regex("receiving 0000fff1\\.tu0 \\(" + std::to_string(cbLarge) +
                                 " byte\\(s\\), off [1-9][0-9]*\\)")))
      << "the large bundle was not resumed";
  EXPECT_EQ(strReceiverLog.find("cannot opendir"), std::string::npos) << strReceiverLog;

  // Every file crashmail was given, with its checksum, once the last toss has ended.
  std::string strTossed;
  ASSERT_TRUE(PollFor([&] {
    strTossed = ReadTextFile(spool / "toss.log");
    std::vector<std::string> lines = ActivityLines(tavro);
    return strTossed.find("0000fff1.tu0") != std::string::npos && !lines.empty() &&
           lines.back() == "Waiting for mail";
  }));
  EXPECT_NE(strTossed.find(Sha256(smallBundle) + " " + std::to_string(fs::file_size(smallBundle)) +
                           " 0000fff1.mo0\n"),
            std::string::npos);
  EXPECT_NE(strTossed.find(Sha256(largeBundle) + " " + std::to_string(cbLarge) + " 0000fff1.tu0\n"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(strTossed, std::regex(" [0-9a-f]{8}\\.pkt\n")));
  // The file echo's attachment was moved as mail and set aside by toss.sh, not tossed.
  EXPECT_EQ(strTossed.find("clip2.mov"), std::string::npos);
  EXPECT_EQ(Sha256(spool / "fileecho" / "clip2.mov"), Sha256(sender / "made" / "clip2.mov"));
  EXPECT_EQ(Files(spool / "fileecho").size(), 1u);
  EXPECT_EQ(strTossed.find(".bad"), std::string::npos);
  EXPECT_EQ(strTossed.find(".dt"), std::string::npos);
  EXPECT_EQ(strTossed.find(".hr"), std::string::npos);
  for (const std::string& line : ActivityLines(tavro)) {
    EXPECT_EQ(line.find(".dt"), std::string::npos) << line;
    EXPECT_EQ(line.find("failed"), std::string::npos) << line;
  }
  EXPECT_TRUE(Files(inbound).empty());
  EXPECT_EQ(Files(spool / "hold"), std::vector<fs::path>{spool / "hold" / "0000bad1.pkt.bad"});

  std::vector<FidoMessage> netmail = ReadMsgArea(spool / "msg" / "netmail");
  ASSERT_EQ(netmail.size(), 1u);
  EXPECT_EQ(netmail[0].strFrom, "Link Sysop");
  EXPECT_EQ(netmail[0].strTo, "Sysop");
  EXPECT_EQ(netmail[0].strSubject, "Netmail to the node");
  EXPECT_NE(netmail[0].strText.find(StoredText(MadeText("Netmail to the node"))),
            std::string::npos);

  std::vector<FidoMessage> echomail = ReadJamArea(spool / "msg" / "tavro_test");
  std::vector<std::string> subjects;
  for (int i = 1; i <= 2; i++) subjects.push_back("Small bundle " + std::to_string(i));
  for (int i = 1; i <= cLarge; i++) subjects.push_back("Large bundle " + std::to_string(i));
  ASSERT_EQ(echomail.size(), subjects.size());
  for (const std::string& strSubject : subjects) {
    auto it = std::find_if(echomail.begin(), echomail.end(),
                           [&](const FidoMessage& msg) { return msg.strSubject == strSubject; });
    ASSERT_NE(it, echomail.end()) << strSubject;
    EXPECT_EQ(it->strFrom, "Link Sysop");
    EXPECT_EQ(it->strTo, "All");
    EXPECT_NE(it->strText.find(StoredText(MadeText(strSubject))), std::string::npos) << strSubject;
  }
  EXPECT_TRUE(ReadJamArea(spool / "msg" / "bad").empty());

  EXPECT_EQ(StopTavro(tavro), 0);
}

}  // namespace
