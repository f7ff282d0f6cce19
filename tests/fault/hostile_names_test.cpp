// Names a remote mailer might choose: every one moves as the file it names, none
// reaches the terminal raw, none walks out of its inbound directory.
#include <algorithm>
#include <cstdio>
#include <map>

#include <gtest/gtest.h>

#include "tests/fault/fault_setup.h"
#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

struct HostileName {
  const char* pszCase;
  std::string name;
};

static const HostileName aHostile[] = {
    {"Spaces", "with  spaces .MO0"},
    {"BytesThatAreNotUtf8", "\xff\xfe\xc3(.MO1"},
    {"Newline", "new\nline.TU0"},
    {"TabAndCarriageReturn", "tab\there\r.TU1"},
    {"EscapeSequences", "\x1b[31mred\x1b]0;title\x07\x1b[2J.WE0"},
    {"FormatDirectives", "%s%n%x%p%%.PKT"},
    {"LeadingDash", "-rf .TH0"},
    {"LongestName", std::string(251, 'L') + ".FR0"},
    {"C1ControlByte",
     "\x9b"
     "31mcsi.SA0"},
    {"C1ControlInUtf8",
     "\xc2\x9b"
     "31mcsi.SU0"},
    {"BackslashesThroughParents", "up.MO9\\..\\..\\victim.MO9"},
};

// Bytes that would act on a terminal: C0 controls but the line end, DEL, and C1
// controls, raw or encoded in UTF-8. Invalid UTF-8 outside C1 is left alone.
static std::string TerminalControls(const std::string& text) {
  std::string found;
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    bool fControl = (c < 0x20 && c != '\n') || c == 0x7F;
    bool fC1Raw = c >= 0x80 && c <= 0x9F &&
                  (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0xC2 ||
                   static_cast<unsigned char>(text[i - 1]) > 0xF4);
    bool fC1Utf8 = c == 0xC2 && next >= 0x80 && next <= 0x9F;
    if (fControl || fC1Raw || fC1Utf8) {
      char sz[32];
      std::snprintf(sz, sizeof sz, "0x%02X at %zu; ", c, i);
      found += sz;
    }
  }
  return found;
}

TEST(HostileNames, EveryNameMovesAsItselfAndReachesTheTerminalEscaped) {
  TestDirectory dir;
  FaultDirs dirs = SetUpFaultDirectories(dir.path);
  // What a name with backslashes would reach if they were separators.
  WriteTextFile(dir.path / "victim.MO9", "the victim, outside every inbound directory");
  fs::create_directory(dirs.in1 / "up.MO9");
  for (const HostileName& h : aHostile) WriteTextFile(dirs.in1 / h.name, h.pszCase);

  TavroRun run = StartTavro(dir.path);
  bool fAllTaken = WaitUntil(
      [&] {
        for (const HostileName& h : aHostile) {
          if (fs::exists(fs::symlink_status(dirs.in1 / h.name))) return false;
        }
        return fs::is_empty(dirs.hold);
      },
      120);
  EXPECT_TRUE(WaitForLine(run, dirs.processor.string() + " ended"));
  EXPECT_EQ(StopTavro(run), 0);
  EXPECT_TRUE(fAllTaken);

  // By case, so that a failure shows the case and not the raw name.
  std::map<std::string, std::string> taken, expected;
  size_t cTaken = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dirs.out)) {
    cTaken += entry.is_regular_file();
    std::string name = entry.path().filename().string();
    for (const HostileName& h : aHostile) {
      if (h.name == name) taken[h.pszCase] += ReadTextFile(entry.path());
    }
  }
  for (const HostileName& h : aHostile) expected[h.pszCase] = h.pszCase;
  EXPECT_EQ(taken, expected);
  EXPECT_EQ(cTaken, std::size(aHostile)) << "files taken";
  EXPECT_EQ(ReadTextFile(dir.path / "victim.MO9"), "the victim, outside every inbound directory");

  std::string strOutput = ReadTextFile(dir.path / "stdout.log");
  EXPECT_EQ(TerminalControls(strOutput), "");
  std::vector<std::string> lines = ActivityLines(run);
  int cMoved = 0;
  for (const std::string& line : lines) cMoved += line.rfind("Moved ", 0) == 0;
  EXPECT_EQ(cMoved, static_cast<int>(std::size(aHostile))) << "one line for each name";
  EXPECT_GE(FindLine(lines, "Moved " + (dirs.in1 / "%s%n%x%p%%.PKT").string()), 0)
      << "format directives shown as text";
  // Every line of output is one activity line: a newline in a name split none.
  for (size_t i = 0, iLine = 0; i < strOutput.size(); iLine++) {
    size_t end = strOutput.find('\n', i);
    std::string line = strOutput.substr(i, end - i);
    EXPECT_TRUE(line.size() > 16 && line[2] == ' ' && line[6] == ' ' && line[9] == ':')
        << "line " << iLine << " is no activity line: " << line;
    i = end == std::string::npos ? strOutput.size() : end + 1;
  }
}

// A link with a mail name pointing out of the inbound directory, to a file and to a
// directory of mail: neither the link nor what it points to is copied or deleted.
TEST(HostileNames, SymlinkWithAMailNamePointingOutsideIsNeverCopiedOrDeleted) {
  TestDirectory dir;
  FaultDirs dirs = SetUpFaultDirectories(dir.path);
  fs::create_directories(dir.path / "elsewhere" / "mail.MO0");
  WriteTextFile(dir.path / "elsewhere" / "VICTIM.PKT", "a file outside the inbound directory");
  WriteTextFile(dir.path / "elsewhere" / "mail.MO0" / "INNER.PKT", "inside a linked directory");
  fs::create_symlink(dir.path / "elsewhere" / "VICTIM.PKT", dirs.in1 / "LINK.PKT");
  fs::create_symlink(dir.path / "elsewhere" / "mail.MO0", dirs.in1 / "LINKDIR.MO0");
  WriteTextFile(dirs.in1 / "REAL.MO1", "real mail");

  TavroRun run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForLine(run, "Moved " + (dirs.in1 / "REAL.MO1").string()));
  ASSERT_TRUE(WaitForLine(run, dirs.processor.string() + " ended"));
  // Two more passes over the links.
  WriteTextFile(dirs.in2 / "LATER.MO2", "later");
  ASSERT_TRUE(WaitForLine(run, "Moved " + (dirs.in2 / "LATER.MO2").string()));
  ASSERT_TRUE(WaitForLine(run, dirs.processor.string() + " ended", 2));
  EXPECT_EQ(StopTavro(run), 0);

  EXPECT_TRUE(fs::is_symlink(dirs.in1 / "LINK.PKT"));
  EXPECT_TRUE(fs::is_symlink(dirs.in1 / "LINKDIR.MO0"));
  EXPECT_EQ(ReadTextFile(dir.path / "elsewhere" / "VICTIM.PKT"),
            "a file outside the inbound directory");
  EXPECT_EQ(ReadTextFile(dir.path / "elsewhere" / "mail.MO0" / "INNER.PKT"),
            "inside a linked directory");
  std::vector<std::string> taken;
  for (const auto& entry : fs::recursive_directory_iterator(dirs.out))
    if (!entry.is_directory()) taken.push_back(entry.path().filename().string());
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, (std::vector<std::string>{"LATER.MO2", "REAL.MO1"}));
  // Said once, and for what it is: no advice to run TAVRO as another user.
  std::vector<std::string> lines = ActivityLines(run);
  const std::string strLink =
      "Unable to move " + (dirs.in1 / "LINK.PKT").string() + ": a symbolic link, not a file";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), strLink), 1);
  for (const std::string& line : lines)
    EXPECT_EQ(line.rfind("Unable to test ", 0), std::string::npos) << line;
}
