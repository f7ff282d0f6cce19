// tavro --check in a node directory: the configuration read and validated as a
// start would, warnings of what would fail later, and nothing started or moved.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

namespace {

// Every file and directory below dir, as relative paths. Directory iteration has no defined order,
// so the names are sorted to make two listings comparable.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    names.push_back(fs::relative(entry.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// What the test changes in the node before the run, beyond writing the configuration. kAsIs leaves
// a runnable toss.sh and a hold directory inside the node.
enum Setup {
  kAsIs,
  kProcessorNotExecutable,
  kProcessorsInterpreterMissing,
  kHoldNotWritableForNobody,
  kHoldOnSharedMemory,
  kConfigUnreadable,
  kConfigADirectory,
};

// One configuration with the outcome expected of it. The two lists of lines are kept apart because
// a plain start has to print the first one alone, while the check prints both.
struct CheckCase {
  const char* pszName;
  const char* pszConfig;  // null: no JOV.CFG written
  // In the lines "@HOLD@" stands for the holding directory's path, "@DIR@" for the node's.
  Setup setup;
  // 0 when the file is valid, even with warnings; 1 when only the check objects; 255 when a start
  // refuses the file too, which makes the test run a start as well.
  int iStatus;
  std::vector<std::string> stderrLines;  // a start's too, when it refuses the file
  std::vector<std::string> checkLines;   // only the check's, after them
};

// The check as the user nobody, in a node that nobody may enter; false when it cannot.
bool CheckAsNobody(const fs::path& dir, TavroOptions* pOptions) {
  if (geteuid() != 0) return false;
  // Tries as uid 65534 whether the program can be both executed and read, directories on its path
  // included. It runs before any permission is changed, so a false result leaves the node and the
  // options untouched.
  if (std::system("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups test -x " TAVRO_EXE
                  " -a -r " TAVRO_EXE) != 0)
    return false;
  // Only the node and in/ are opened up. The hold directory keeps its mode, and the case of the
  // hold that nobody cannot write depends on that.
  fs::permissions(dir, fs::perms::all);
  fs::permissions(dir / "in", fs::perms::all);
  pOptions->fAsNobody = true;
  return true;
}

// The whole of standard output for a run that ends with 0; warnings go to standard error and do
// not replace it.
const char kValid[] = "Configuration file JOV.CFG is valid";

// Each case gets a fixture object of its own, and with it its own node directory, so changed
// permissions and leftover logs do not reach the next case.
class ConfigCheck : public testing::TestWithParam<CheckCase> {
 protected:
  TestDirectory dir;
};

// Builds a node that would pass, spoils it as the case's setup says, runs the check and compares
// status, both outputs and the directory tree. The preparation has to be complete before the tree
// is listed, or the test's own changes would look like the program's.
TEST_P(ConfigCheck, SaysWhatAStartWouldRefuseAndWarnsOfWhatWouldFailLater) {
  const CheckCase& c = GetParam();
  // Relative unless the hold moves to shared memory. Joining dir.path with an absolute path yields
  // that path unchanged, so the emptiness test after the run looks at the right directory in both
  // cases.
  fs::path hold = "hold";
  TavroOptions options;
  options.args = {"--check"};
  fs::create_directories(dir.path / "in");
  fs::create_directories(dir.path / "hold");
  // Gives the inbound directory something to lose: if the check handled mail as a start does, this
  // file's absence would show in the second listing.
  WriteTextFile(dir.path / "in" / "0000ABCD.MO0", "bundle");
  WriteTextFile(dir.path / "toss.sh", "#!/bin/sh\n");
  fs::permissions(dir.path / "toss.sh", fs::perms::all);
  // The blank after "#!" and the argument "-e" are deliberate: the expected message names
  // "/usr/bin/no-such-shell" alone, so the line has to be split into program and argument.
  if (c.setup == kProcessorsInterpreterMissing)
    WriteTextFile(dir.path / "toss.sh", "#! /usr/bin/no-such-shell -e\n");
  // No execute bit remains for anybody, which matters when the test runs as root: root may execute
  // a file only if at least one such bit is set.
  if (c.setup == kProcessorNotExecutable)
    fs::permissions(dir.path / "toss.sh", fs::perms::owner_read | fs::perms::owner_write);
  // Without /dev/shm this falls back to the node's own directory. The device numbers below are
  // then equal, and the shared memory case skips instead of expecting a warning that cannot come.
  TestDirectory shm(fs::exists("/dev/shm") ? fs::path("/dev/shm") : dir.path);
  if (c.setup == kHoldOnSharedMemory) {
    struct stat stHere, stShm;
    if (stat(dir.path.c_str(), &stHere) != 0 || stat(shm.path.c_str(), &stShm) != 0 ||
        stHere.st_dev == stShm.st_dev)
      GTEST_SKIP() << "no /dev/shm on a file system of its own";
    hold = shm.path;
  }
  // The setup is compared first because CheckAsNobody opens up permissions and switches the user
  // in the options, which no other case should get from this line.
  if (c.setup == kHoldNotWritableForNobody && !CheckAsNobody(dir.path, &options))
    // Root may write anywhere: the check runs as nobody, who may write only in/.
    GTEST_SKIP() << "needs root, and a " TAVRO_EXE " that nobody may run";
  // The case with this setup has a null pszConfig, so no file is written over the directory
  // afterwards.
  if (c.setup == kConfigADirectory) fs::create_directory(dir.path / "JOV.CFG");
  // Null and "" differ: null leaves JOV.CFG missing, while "" writes an empty file, which is
  // opened and then refused for its three missing settings.
  if (c.pszConfig)
    WriteTextFile(dir.path / "JOV.CFG",
                  std::regex_replace(c.pszConfig, std::regex("@HOLD@"), hold.string()));
  if (c.setup == kConfigUnreadable) {
    // Done after the file is written. An ordinary user is stopped by the missing read bit, even as
    // the owner.
    fs::permissions(dir.path / "JOV.CFG", fs::perms::owner_write);
    // Root reads every file: there the check runs as nobody.
    if (geteuid() == 0 && !CheckAsNobody(dir.path, &options))
      GTEST_SKIP() << "root reads every file, and nobody may not run " TAVRO_EXE;
  }
  const std::vector<std::string> before = Listing(dir.path);

  TavroRun run = StartTavro(dir.path, false, options);
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(WaitForExit(run, 60), c.iStatus);

  // Both paths are known only at run time, so the table holds placeholders. A hold inside the node
  // expands to plain "hold", the way the configuration spells it.
  auto expand = [&](const std::string& line) {
    return std::regex_replace(std::regex_replace(line, std::regex("@HOLD@"), hold.string()),
                              std::regex("@DIR@"), dir.path.string());
  };
  std::vector<std::string> stderrLines, checkLines;
  for (const std::string& line : c.stderrLines) stderrLines.push_back(expand(line));
  // The check's lines come after the start's, in this order and with nothing between or after
  // them. For a missing file that is the "Error Opening" line first, then the one naming the
  // directory.
  checkLines = stderrLines;
  for (const std::string& line : c.checkLines) checkLines.push_back(expand(line));
  EXPECT_EQ(FileLines(dir.path / "stderr.log"), checkLines);
  EXPECT_EQ(FileLines(dir.path / "stdout.log"),
            c.iStatus == 0 ? std::vector<std::string>{kValid} : std::vector<std::string>{});
  // Nothing moved, no placement written: only the run's own output is new.
  std::vector<std::string> after = Listing(dir.path);
  // The run's logs did not exist when the first listing was made, so they are taken out of the
  // second only.
  std::erase(after, "stderr.log");
  std::erase(after, "stdout.log");
  EXPECT_EQ(after, before);
  EXPECT_TRUE(fs::is_empty(dir.path / hold));

  // A start refuses the same configuration with the same messages.
  if (c.iStatus == 255) {
    // Keeps the user of the first run and drops only --check. As root, a start under the original
    // user could read the unreadable file and would not refuse it.
    TavroOptions startOptions = options;
    startOptions.args.clear();
    TavroRun start = StartTavro(dir.path, false, startOptions);
    EXPECT_EQ(WaitForExit(start, 60), c.iStatus);
    // Compared with the shorter list: the hints on line numbers and directories belong to the
    // check, and a start that printed them would fail here.
    EXPECT_EQ(FileLines(dir.path / "stderr.log"), stderrLines);
  }
}

// The valid base for cases that spoil the node instead of the file. The placeholder lets the same
// text point at hold or at shared memory.
const char kConfig[] = "Inbound in\nHold @HOLD@\nMailProc ./toss.sh\n";
// 253 characters: with the ";" before them, a whole piece of the reader.
#define LONG_COMMENT_HEAD                                                                 \
  "....................................................................................." \
  "....................................................................................." \
  "..................................................................................."

INSTANTIATE_TEST_SUITE_P(
    Configurations, ConfigCheck,
    testing::Values(
        CheckCase{"Valid", kConfig, kAsIs, 0, {}, {}},
        CheckCase{"MissingDirectoryAndProcessor",
                  "Inbound nowhere\nHold hold\nMailProc ./missing.sh\n",
                  kAsIs,
                  255,
                  {"Configuration File Error: Unable to locate \"nowhere\"",
                   "Configuration File Error: Unable to locate \"./missing.sh\""},
                  {}},
        CheckCase{"PathsOfTheWrongKindAreNamed",
                  "Inbound JOV.CFG\nHold toss.sh\nMailProc ./hold\n",
                  kAsIs,
                  255,
                  {"Configuration File Error: Inbound \"JOV.CFG\" is not a directory",
                   "Configuration File Error: Hold \"toss.sh\" is not a directory",
                   "Configuration File Error: MailProc \"./hold\" is a directory, not a file"},
                  {}},
        CheckCase{"EmptyConfig",
                  "",
                  kAsIs,
                  255,
                  {"Configuration File Error: Inbound area not specified",
                   "Configuration File Error: Holding area and CreateNameList not specified",
                   "Configuration File Error: MailProc not specified"},
                  {}},
        CheckCase{"RefusedLineIsNumbered",
                  "; node 2:5000/1\n\nInbound in\nHold hold\nHold other\nMailProc ./toss.sh\n",
                  kAsIs,
                  255,
                  {"Configuration File Error: Multiple mail holding areas specified"},
                  {"Configuration File Error: JOV.CFG line 5 is refused; the lines after it were "
                   "not read"}},
        // A line longer than the reader's 254 characters is read in pieces: the tail of
        // this comment is a keyword of its own, and still on line 2 of the file.
        CheckCase{"RefusedPieceOfALongLineIsNumberedAsAnEditorCountsIt",
                  "Inbound in\n;" LONG_COMMENT_HEAD "0123456789\nHold hold\nMailProc ./toss.sh\n",
                  kAsIs,
                  255,
                  {"Configuration File Error: \"0123456789\" is an invalid configuration keyword"},
                  {"Configuration File Error: JOV.CFG line 2 is refused; the lines after it were "
                   "not read"}},
        CheckCase{"MissingConfigIsNamedWithItsDirectory",
                  nullptr,
                  kAsIs,
                  255,
                  {"Configuration File Error: Error Opening Config File JOV.CFG"},
                  {"Configuration File Error: JOV.CFG in \"@DIR@\" is missing"}},
        CheckCase{"UnreadableConfigIsNamedWithItsDirectory",
                  kConfig,
                  kConfigUnreadable,
                  255,
                  {"Configuration File Error: Error Opening Config File JOV.CFG"},
                  {"Configuration File Error: JOV.CFG in \"@DIR@\" may not be read by this user"}},
        CheckCase{"ConfigThatIsADirectoryIsNamedWithItsDirectory",
                  nullptr,
                  kConfigADirectory,
                  255,
                  {"Configuration File Error: Error Opening Config File JOV.CFG"},
                  {"Configuration File Error: JOV.CFG in \"@DIR@\" is not a regular file"}},
        CheckCase{"ProcessorNotExecutable",
                  kConfig,
                  kProcessorNotExecutable,
                  1,
                  {},
                  {"Configuration File Error: Unable to run \"./toss.sh\": this user may not "
                   "execute it"}},
        CheckCase{"ProcessorsInterpreterMissing",
                  kConfig,
                  kProcessorsInterpreterMissing,
                  1,
                  {},
                  {"Configuration File Error: Unable to run \"./toss.sh\": the program its first "
                   "line names, \"/usr/bin/no-such-shell\", cannot be run"}},
        CheckCase{"ProcessorWithoutDirectoryIsRunFromHere",
                  "Inbound in\nHold hold\nMailProc toss.sh\n",
                  kAsIs,
                  0,
                  {},
                  {}},
        CheckCase{"HoldIsTheInbound",
                  "Inbound in\nHold in\nMailProc ./toss.sh\n",
                  kAsIs,
                  1,
                  {},
                  {"Configuration File Error: Hold \"in\" is the inbound directory \"in\": no "
                   "mail can be moved into it"}},
        CheckCase{"HoldIsAnInboundUnderAnotherName",
                  "Inbound hold\nInbound in\nHold ./in/\nMailProc ./toss.sh\n",
                  kAsIs,
                  1,
                  {},
                  {"Configuration File Error: Hold \"./in\" is the inbound directory \"in\": no "
                   "mail can be moved into it"}},
        CheckCase{"InvisibleWithoutADisplayDiscardsTheProcessorsOutput",
                  "Inbound in\nHold hold\nMailProc ./toss.sh\nInvisible\n",
                  kAsIs,
                  0,
                  {},
                  {"Configuration File Warning: Invisible discards the output of \"./toss.sh\"; "
                   "without it, and without a display, the output goes to standard error (under "
                   "a service unit, the journal)"}},
        CheckCase{"HoldNotWritable",
                  kConfig,
                  kHoldNotWritableForNobody,
                  0,
                  {},
                  {"Configuration File Warning: Unable to create or remove files in \"hold\""}},
        CheckCase{"HoldOnAnotherFileSystem",
                  kConfig,
                  kHoldOnSharedMemory,
                  0,
                  {},
                  {"Configuration File Warning: \"@HOLD@\" is on another file system than \"in\": "
                   "every move is a full copy"}}),
    [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
