// Whoever may create files in an inbound directory chooses their names. A name with
// "\" in it moves like any other and never reaches a file outside the directory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

TEST(LiteralNames, NamesWithBackslashesMoveAsThemselvesAndNothingOutsideIsTouched) {
  TestDirectory dir;
  SetUpMailDirectory(dir.path);
  fs::path inbound = dir.path / "inbound";
  // What the names would reach were "\" a separator: a file beside the inbound
  // directory, one through a planted link, and one in a subdirectory of the inbound.
  fs::create_directories(dir.path / "victim");
  WriteTextFile(dir.path / "victim" / "SECRET.MO0", "victim");
  fs::create_directories(inbound / "x.MO0");
  WriteTextFile(inbound / "x.MO0" / "SECRET.MO0", "in a subdirectory");
  fs::create_directory_symlink("../victim", inbound / "l.PKT");
  const std::vector<std::string> names = {
      "x.MO0\\..\\..\\victim\\SECRET.MO0",
      "l.PKT\\SECRET.MO0",
      "x.MO0\\SECRET.MO0",
      "a.SU0\\..\\..\\victim\\SECRET.MO0",
  };
  for (const std::string& strName : names) WriteTextFile(inbound / strName, "decoy " + strName);

  TavroRun run = StartTavro(dir.path);
  fs::path taken = dir.path / "taken";
  auto allTaken = [&](const std::vector<std::string>&) {
    return std::all_of(names.begin(), names.end(),
                       [&](const std::string& strName) { return fs::exists(taken / strName); });
  };
  ASSERT_TRUE(WaitForLines(run, allTaken, 60));
  EXPECT_EQ(StopTavro(run), 0);

  for (const std::string& strName : names) {
    EXPECT_EQ(ReadTextFile(taken / strName), "decoy " + strName);
    EXPECT_FALSE(fs::exists(inbound / strName));
  }
  EXPECT_EQ(ReadTextFile(dir.path / "victim" / "SECRET.MO0"), "victim");
  EXPECT_EQ(ReadTextFile(inbound / "x.MO0" / "SECRET.MO0"), "in a subdirectory");
  EXPECT_FALSE(fs::exists(taken / "SECRET.MO0"));
  EXPECT_TRUE(fs::is_symlink(inbound / "l.PKT"));
}
