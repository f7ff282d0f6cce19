// Sessions: a program started as a child in a POSIX session of its own. posix_spawn
// starts it without fork() in our threaded process; a reaper thread per session
// waits for exactly that child, so no other child's status is ever taken, and
// writes the termination element. The child is never killed: it outlives TAVRO.
#include "platform/dos/queues.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <semaphore>
#include <set>
#include <vector>

extern char** environ;

namespace dos {
namespace {

// Session ids: non-zero, 16 bits, unique among the sessions that run.
struct SessionIds {
  std::mutex m;
  std::set<USHORT> running;
  USHORT next = 1;
};

USHORT TakeId() {
  auto& ids = Immortal<SessionIds>();
  std::lock_guard<std::mutex> lock(ids.m);
  for (int tries = 0; tries < 0xFFFF; ++tries) {
    USHORT id = ids.next;
    ids.next = id == 0xFFFF ? 1 : static_cast<USHORT>(id + 1);
    if (ids.running.insert(id).second) return id;
  }
  return 0;
}

void ReturnId(USHORT id) {
  auto& ids = Immortal<SessionIds>();
  std::lock_guard<std::mutex> lock(ids.m);
  ids.running.erase(id);
}

struct Reaper {
  std::binary_semaphore go{0};
  pid_t pid = 0;  // stays 0 when the start failed: nothing to wait for
  USHORT id = 0;
  std::shared_ptr<Queue> termQ;  // null: nobody asked for the end
  std::string statusFile;        // a session in a terminal window leaves its status here
};

USHORT ResultCode(int status) {
  if (WIFEXITED(status)) return static_cast<USHORT>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<USHORT>(128 + WTERMSIG(status));
  return 0xFFFF;
}

// The status that the terminal window's inner shell wrote, or fallback.
USHORT InnerStatus(const std::string& file, USHORT fallback) {
  FILE* f = fopen(file.c_str(), "re");
  unsigned code;
  bool read = f && fscanf(f, "%u", &code) == 1;
  if (f) fclose(f);
  unlink(file.c_str());
  return read ? static_cast<USHORT>(code) : fallback;
}

void Reap(void* p) {
  std::unique_ptr<Reaper> r(static_cast<Reaper*>(p));
  r->go.acquire();
  if (r->pid <= 0) return;
  int status = 0;
  pid_t got;
  do got = waitpid(r->pid, &status, 0);
  while (got < 0 && errno == EINTR);
  // ECHILD: someone set SIGCHLD to be ignored and the status is lost; the end is
  // still reported, so that nobody waits for it for ever.
  USHORT code = got == r->pid ? ResultCode(status) : 0xFFFF;
  if (!r->statusFile.empty()) code = InnerStatus(r->statusFile, code);
  if (r->termQ) {
    SESSIONTERMINATION end{r->id, code};
    WriteQueue(*r->termQ, static_cast<PID>(getpid()), 0, sizeof end, &end, 0);
  }
  ReturnId(r->id);
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool IsCommandProcessor(PCSZ pgm) {
  if (!pgm || !*pgm) return true;
  std::string name = Upper(BaseName(LiteralPath(pgm)));
  return name == "CMD.EXE" || name == "CMD";
}

// "/C command" runs the command and ends ("/K" is taken the same way: a session
// without a window cannot be kept open for typing).
std::string ShellCommand(const char* inputs) {
  std::string s = inputs ? inputs : "";
  size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  std::string sw = Upper(s.substr(begin, 2));
  if ((sw == "/C" || sw == "/K") &&
      (s.size() == begin + 2 || s[begin + 2] == ' ' || s[begin + 2] == '\t')) {
    begin = s.find_first_not_of(" \t", begin + 2);
    if (begin == std::string::npos) return "";
  }
  return s.substr(begin);
}

// Arguments split as a C runtime splits a command line: blanks separate, double
// quotes group.
std::vector<std::string> SplitArguments(const char* inputs) {
  std::vector<std::string> args;
  std::string arg;
  bool inArg = false, quoted = false;
  for (const char* c = inputs ? inputs : ""; *c; ++c) {
    if (*c == '"') {
      quoted = !quoted;
      inArg = true;
    } else if ((*c == ' ' || *c == '\t') && !quoted) {
      if (inArg) args.push_back(arg);
      arg.clear();
      inArg = false;
    } else {
      arg += *c;
      inArg = true;
    }
  }
  if (inArg) args.push_back(arg);
  return args;
}

// The command processor is /bin/sh; another program runs itself, found through
// PATH when its name has no directory.
std::vector<std::string> ProgramArgv(const STARTDATA& sd, bool* searchPath) {
  const char* inputs = reinterpret_cast<const char*>(sd.PgmInputs);
  *searchPath = false;
  if (IsCommandProcessor(sd.PgmName)) {
    std::string command = ShellCommand(inputs);
    if (command.empty()) return {"/bin/sh"};
    return {"/bin/sh", "-c", command};
  }
  std::vector<std::string> argv{LiteralPath(sd.PgmName)};
  *searchPath = argv[0].find('/') == std::string::npos;
  for (auto& a : SplitArguments(inputs)) argv.push_back(a);
  return argv;
}

std::string FindInPath(const char* program) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t begin = 0; begin <= dirs.size();) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(begin, end - begin);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return "";
}

// In a terminal window the program runs under a small shell that leaves its exit
// status (128 + signal number for a signal) in a file: the terminal's own status
// does not tell it.
std::vector<std::string> TerminalArgv(const std::string& xterm, const STARTDATA& sd,
                                      const std::string& statusFile,
                                      const std::vector<std::string>& program) {
  static const char kWrapper[] =
      "status=$1; shift; \"$@\"; code=$?; echo $code >\"$status\"; exit $code";
  std::string title = sd.PgmTitle ? sd.PgmTitle : (sd.PgmName ? sd.PgmName : "CMD.EXE");
  std::vector<std::string> argv{xterm, "-T", title, "-n", title};
  if (sd.PgmControl & SSF_CONTROL_MAXIMIZE) argv.push_back("-maximized");
  if (sd.PgmControl & SSF_CONTROL_MINIMIZE) argv.push_back("-iconic");
  if (sd.PgmControl & SSF_CONTROL_NOAUTOCLOSE) argv.push_back("-hold");
  for (const char* a : {"-e", "/bin/sh", "-c", kWrapper, "tavro-session"}) argv.push_back(a);
  argv.push_back(statusFile);
  argv.insert(argv.end(), program.begin(), program.end());
  return argv;
}

std::string CreateStatusFile() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  std::string path = std::string(runtime && *runtime ? runtime : "/tmp") + "/tavro-session.XXXXXX";
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return "";
  close(fd);
  return path;
}

// An environment given in the record: "NAME=value" strings, each ended by a zero,
// the list by another zero.
std::vector<char*> Environment(PBYTE env) {
  std::vector<char*> list;
  if (!env) {
    for (char** e = environ; *e; ++e) list.push_back(*e);
  } else {
    for (char* e = reinterpret_cast<char*>(env); *e; e += strlen(e) + 1) list.push_back(e);
  }
  list.push_back(nullptr);
  return list;
}

// Standard input from /dev/null; output discarded, or, without a window of its own,
// on our standard error; no other descriptor of ours; every signal at its default
// and none blocked; a new POSIX session, so no terminal's hang-up reaches it.
int Spawn(const std::vector<std::string>& args, bool searchPath, bool discardOutput, PBYTE env,
          pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (discardOutput || fcntl(2, F_GETFD) < 0) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp = Environment(env);
  int err = searchPath ? posix_spawnp(pid, argv[0], &actions, &attr, argv.data(), envp.data())
                       : posix_spawn(pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

void NameFailure(const STARTDATA& sd, const std::string& object) {
  if (!sd.ObjectBuffer || sd.ObjectBuffLen == 0) return;
  size_t n = object.size() < sd.ObjectBuffLen - 1 ? object.size() : sd.ObjectBuffLen - 1;
  memcpy(sd.ObjectBuffer, object.data(), n);
  sd.ObjectBuffer[n] = 0;
}

}  // namespace
}  // namespace dos

// With SSF_CONTROL_INVISIBLE the session has no window and its output is discarded.
// Otherwise, where an X display is named and xterm is installed, it runs in an
// xterm titled PgmTitle (maximised, minimised or held open as PgmControl asks);
// whether the new window takes the focus is the window manager's decision. Without
// a display its output goes to our standard error. The record's Length, FgBg,
// TraceOpt, SessionType, InheritOpt, icon and position fields are not used.
APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid) {
  if (!psd) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<dos::Queue> termQ;
  if (psd->Related == SSF_RELATED_CHILD && psd->TermQ && psd->TermQ[0]) {
    termQ = dos::FindQueue(reinterpret_cast<PCSZ>(psd->TermQ));
    if (!termQ) return ERROR_QUE_NAME_NOT_EXIST;
  }
  bool searchPath;
  std::vector<std::string> argv = dos::ProgramArgv(*psd, &searchPath);
  bool invisible = psd->PgmControl & SSF_CONTROL_INVISIBLE;
  const char* display = getenv("DISPLAY");
  std::string xterm = !invisible && display && *display ? dos::FindInPath("xterm") : "";
  auto reaper = std::make_unique<dos::Reaper>();
  if (!xterm.empty()) {
    reaper->statusFile = dos::CreateStatusFile();
    if (reaper->statusFile.empty()) return dos::ApiretFromErrno(errno);
    argv = dos::TerminalArgv(xterm, *psd, reaper->statusFile, argv);
    searchPath = false;
  }
  reaper->id = dos::TakeId();
  reaper->termQ = termQ;
  dos::Reaper* r = reaper.get();
  if (!r->id || !dos::StartInternalThread(dos::Reap, r, 64 * 1024)) {
    if (r->id) dos::ReturnId(r->id);
    if (!r->statusFile.empty()) unlink(r->statusFile.c_str());
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  reaper.release();  // the reaper thread owns it now
  pid_t pid;
  int err = dos::Spawn(argv, searchPath, invisible, psd->Environment, &pid);
  if (err) {
    dos::NameFailure(*psd, argv[0]);
    dos::ReturnId(r->id);
    if (!r->statusFile.empty()) unlink(r->statusFile.c_str());
    r->go.release();  // with pid 0: the reaper just ends
    return err == ENOENT ? ERROR_FILE_NOT_FOUND : dos::ApiretFromErrno(err);
  }
  // The id is in the caller's hands before the reaper may report the end.
  if (pidSession) std::atomic_ref<ULONG>(*pidSession).store(r->id);
  if (ppid) *ppid = static_cast<PID>(pid);
  r->pid = pid;
  r->go.release();
  return NO_ERROR;
}
