/*
 * Probes once whether the wrapper script can run a command over a private journal directory, and
 * builds the argument list and the environment entry with which a test starts a process there.
 */
#include "tests/mail_e2e/journal_namespace.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

namespace fs = std::filesystem;

std::string JournalNamespaceUnavailable() {
  // The probe starts processes, so it runs at the first call only; later calls return the same
  // text.
  static const std::string strReason = [] {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path() / ("journal-probe." + std::to_string(getpid()));
    fs::create_directory(dir, ec);
    const std::string strCommand = std::string(IN_JOURNAL_NAMESPACE_SH) + " " + dir.string() +
                                   " sh -c 'test -d /run/systemd/journal' 2>&1";
    std::string strOutput;
    FILE* pipe = popen(strCommand.c_str(), "r");
    if (!pipe) return std::string("cannot run ") + IN_JOURNAL_NAMESPACE_SH;
    char buf[256];
    while (fgets(buf, sizeof buf, pipe)) strOutput += buf;
    const int status = pclose(pipe);
    fs::remove(dir, ec);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
    return "no private mount namespace for the journal's socket: " +
           (strOutput.empty() ? std::string("exit status ") + std::to_string(status) : strOutput);
  }();
  return strReason;
}

std::vector<std::string> InJournalNamespace(const fs::path& dir) {
  return {IN_JOURNAL_NAMESPACE_SH, dir.string()};
}

std::string JournalStreamOf(const fs::path& file) {
  // The file must exist by now, since the name is made from its device and inode.
  struct stat st = {};
  stat(file.c_str(), &st);
  return "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}
