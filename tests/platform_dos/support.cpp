/*
 * Gives the tests real things to work against: scratch directories, files, second processes joined
 * by pipes, and probes of what the machine allows. A Child is spawned in its constructor, talked
 * to through its pipes and reaped by Wait, which clears pid_ so that the destructor kills only a
 * child not yet reaped. Helper and HoldOpen only return command lines, which the caller hands to a
 * Child. Helper and RerunWithPrivateProc share BuiltProgram, which puts the emulator, if there is
 * one, in front.
 */
#include "tests/platform_dos/support.h"

#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

TempDir::TempDir(const std::string& base) {
  std::filesystem::path under =
      base.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(base);
  std::string tmpl = (under / "tavro-dos-test.XXXXXX").string();
  // mkdtemp writes the chosen name over the six X in tmpl itself, so path_ may be set only
  // afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all does not throw on a file system error; an exception leaving a
  // destructor would end the whole test program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as "", like an empty one, so callers can poll /proc in a loop
// without handling errors.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  // lstat does not follow links, so a dangling symbolic link exists too.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Child::Child(const std::vector<std::string>& argv) {
  int toChild[2], fromChild[2];
  // The child loses the four original descriptors at its exec and keeps only the copies on 0 and
  // 1. If it inherited toChild[1], it would never see the end of its own input.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int err = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends: with fromChild[1] still open here, ReadAll would wait
  // for an end of file that never comes.
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  if (err) {
    pid_ = -1;
    throw std::runtime_error("posix_spawn " + argv[0]);
  }
}

Child::~Child() {
  if (pid_ > 0) Wait(SIGKILL);
  close(in_);
  close(out_);
}

std::string Child::ReadLine() {
  std::string line;
  // One byte at a time, so that nothing after the line feed is taken and the next ReadLine or
  // ReadAll starts right there.
  char c;
  while (read(out_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::string Child::ReadAll() {
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(out_, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  return all;
}

void Child::WriteLine(const std::string& line) {
  std::string text = line + "\n";
  if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("write to child");
}

int Child::Wait(int sig) {
  // After the first Wait pid_ is -1, and kill(-1, sig) would signal every process the caller may
  // signal.
  if (pid_ <= 0) return -1;
  if (sig) kill(pid_, sig);
  int status = -1;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

std::string Emulator() {
  return TAVRO_TEST_EMULATOR;
}

bool SpawnReportsFailedExec() {
  char szProgram[] = "/nonexistent/program";
  char* argv[] = {szProgram, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, szProgram, nullptr, nullptr, argv, environ) != 0) return true;
  waitpid(pid, nullptr, 0);
  return false;
}

// The command line of a program built here; a cross build's runs through the emulator.
static std::vector<std::string> BuiltProgram(const std::string& program,
                                             const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (!Emulator().empty()) argv.push_back(Emulator());
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> Helper(const std::vector<std::string>& args) {
  return BuiltProgram(DOS_HELPER, args);
}

std::vector<std::string> HoldOpen(const std::string& path, const std::string& redirection) {
  // The word "sh" becomes $0 and path becomes $1, so a path with spaces needs no quoting. The last
  // exec keeps the process id, so killing the Child ends the very process that holds descriptor 3.
  return {"/bin/sh", "-c", "exec 3" + redirection + "\"$1\" && echo ready && exec sleep 60", "sh",
          path};
}

bool ProcScanIsBlind() {
  TempDir dir;
  WriteFile(dir / "nobody-holds-this", "x");
  HFILE hf;
  ULONG action;
  APIRET rc =
      DosOpen((dir / "nobody-holds-this").c_str(), &hf, &action, 0, FILE_NORMAL,
              OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREADWRITE, nullptr);
  if (rc == NO_ERROR) DosClose(hf);
  return rc != NO_ERROR;
}

int RerunWithPrivateProc() {
  const char* kUnshare = "/usr/bin/unshare";
  if (getenv("TAVRO_DOS_PRIVATE_PROC")) return -2;  // blind even there
  if (geteuid() != 0 || access(kUnshare, X_OK) != 0) return -1;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
  std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::vector<std::string> argv = {
      "/usr/bin/env", "TAVRO_DOS_PRIVATE_PROC=1", kUnshare, "--pid", "--fork", "--mount-proc"};
  for (const std::string& arg : BuiltProgram(self, {filter})) argv.push_back(arg);
  Child child(argv);
  // Read to the end before waiting: a rerun that filled the pipe would block in its write and
  // never exit.
  std::string output = child.ReadAll();
  int status = child.Wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "%s", output.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
