// The kinds of activity line against the journal's catalog (packaging/tavro.catalog):
// every kind has an id of its own, and the catalog, as journalctl reads it, explains
// every kind that tavro sends.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ui/log_kinds.h"

namespace fs = std::filesystem;

namespace {

// The command's standard output and error, and its exit status.
std::string RunCommand(const std::string& strCommand, int* piStatus) {
  std::string strOutput;
  // The redirection is added at the end, so it holds for the last command of strCommand only. The
  // status pclose gives is a wait status, not the bare exit code (exit 1 arrives as 256), so
  // callers compare it with 0 alone.
  FILE* pipe = popen((strCommand + " 2>&1").c_str(), "r");
  if (!pipe) return strOutput;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe)) strOutput += buf;
  *piStatus = pclose(pipe);
  return strOutput;
}

TEST(LogKinds, EachKindHasItsOwnWellFormedMessageId) {
  std::set<std::string> ids;
  for (ULONG i = 0; i < LK_COUNT; i++) {
    EXPECT_EQ(LogKinds[i].ulKind, i) << "the table is in the order of its kinds";
    // A null pointer can't be made into a std::string; as an empty one it fails the length check
    // below instead of crashing the test.
    const std::string id = LogKinds[i].pszMessageId ? LogKinds[i].pszMessageId : "";
    EXPECT_EQ(id.size(), 32u) << id;
    // The cast keeps a negative char out of isxdigit, where it would be undefined. isupper needs
    // none: it is reached only for a hex digit.
    for (char c : id)
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c)) << id;
    EXPECT_TRUE(ids.insert(id).second) << "kind " << i << " shares its id " << id;
  }
}

TEST(LogKinds, CatalogExplainsEveryKindThatTavroSends) {
  int iStatus = -1;
  if (RunCommand("command -v journalctl", &iStatus).empty() || iStatus != 0)
    GTEST_SKIP() << "no journalctl (Debian: systemd)";
  // mkdtemp writes the directory's real name over the six X's, so this has to be a writable array.
  char szRoot[] = "/tmp/tavro-catalog.XXXXXX";
  ASSERT_NE(mkdtemp(szRoot), nullptr);
  const fs::path root = szRoot, catalogs = root / "usr/lib/systemd/catalog";
  fs::create_directories(catalogs);
  fs::copy_file(TAVRO_CATALOG, catalogs / "tavro.catalog");

  std::string strOut =
      RunCommand("journalctl --root " + root.string() + " --update-catalog", &iStatus);
  EXPECT_EQ(iStatus, 0) << strOut;
  // Standard error is part of strOut, so a mere warning fails the test even when the exit status
  // is 0.
  EXPECT_EQ(strOut, "") << "journalctl finds fault with the catalog";
  strOut = RunCommand("journalctl --root " + root.string() + " --list-catalog", &iStatus);
  EXPECT_EQ(iStatus, 0) << strOut;
  fs::remove_all(root);

  std::set<std::string> listed;
  for (size_t at = 0; at < strOut.size();) {
    size_t eol = strOut.find('\n', at);
    // A last line without a newline ends at the end of the text, which puts at beyond it and ends
    // the loop.
    if (eol == std::string::npos) eol = strOut.size();
    listed.insert(strOut.substr(at, strOut.find(' ', at) - at));
    at = eol + 1;
  }
  for (const LOGKIND& kind : LogKinds)
    EXPECT_TRUE(listed.count(kind.pszMessageId)) << "no catalog entry for kind " << kind.ulKind;
  // The loop above has found each kind's id in the set, so with ids that differ, an equal count
  // leaves no room for a foreign one.
  EXPECT_EQ(listed.size(), static_cast<size_t>(LK_COUNT))
      << "an entry for an id that tavro never sends";
}

}  // namespace
