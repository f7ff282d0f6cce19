// What a stopped, killed or crashed tavro left in a node: `tavro --check` names each
// hidden file and its fate without changing anything, and a running tavro ends the
// claims and copies whose process is gone within a minute, with its lines.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

namespace {

class Leftovers : public ::testing::Test {
 protected:
  void SetUp() override { SetUpMailDirectory(dir.path); }
  // A claim, mark or copy that a killed tavro left: nobody holds its lock.
  fs::path Plant(const fs::path& where, const std::string& strName, const std::string& strText) {
    WriteTextFile(where / strName, strText);
    return where / strName;
  }
  std::vector<std::string> Names(const fs::path& where) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(where))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TestDirectory dir;
  fs::path in = dir.path / "inbound";
  fs::path hold = dir.path / "hold";
};

TEST_F(Leftovers, CheckNamesEachLeftFileAndItsFateAndChangesNothing) {
  fs::path claim = Plant(in, ".tavro-claim.0000000a.0000ABCD.MO0", "unfinished");
  fs::path done = Plant(in, ".tavro-claim.0000000b.0000BEEF.MO0", "finished");
  Plant(hold, "0000BEEF.MO0", "finished");
  fs::path mark = Plant(in, ".tavro-moved.0000000c.00000001.PKT", "moved");
  fs::path copy = Plant(hold, ".tavro-copy.Abc123", "half a bundle");
  const std::vector<std::string> inBefore = Names(in), holdBefore = Names(hold);

  TavroOptions options;
  options.args = {"--check"};
  TavroRun run = StartTavro(dir.path, false, options);
  ASSERT_EQ(WaitForExit(run, 60), 0);
  std::vector<std::string> lines = FileLines(dir.path / "stdout.log");
  std::vector<std::string> expected = {
      "Configuration file JOV.CFG is valid",
      claim.string() +
          ": 0000ABCD.MO0, taken out by a move that never finished; "
          "TAVRO puts it back",
      done.string() +
          ": 0000BEEF.MO0, left by a move that finished; TAVRO "
          "removes it",
      mark.string() +
          ": 00000001.PKT, left by a move that finished; TAVRO "
          "removes it",
      copy.string() + ": a copy cut short; TAVRO removes it",
  };
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(Names(in), inBefore);
  EXPECT_EQ(Names(hold), holdBefore);
}

// A second tavro killed in the middle of a move leaves its claim and its copy; the
// one still running ends both without a restart, and the put-back file then moves.
TEST_F(Leftovers, ARunningTavroPutsBackAClaimNobodyHoldsWithinAMinute) {
  TavroRun run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail"));
  Plant(in, ".tavro-claim.0000000a.0000ABCD.MO0", "unfinished");
  Plant(hold, ".tavro-copy.Abc123", "half a bundle");

  EXPECT_TRUE(
      WaitForLine(run, "Put back 1 files that a move had taken out of " + in.string(), 1, 75));
  EXPECT_TRUE(WaitForLine(run, "Removed 1 stale temporary copies from " + hold.string(), 1, 5));
  EXPECT_TRUE(WaitForLine(run, "Moved " + (in / "0000ABCD.MO0").string(), 1, 30));
  EXPECT_EQ(StopTavro(run), 0);
  EXPECT_EQ(Names(in), std::vector<std::string>{});
  EXPECT_EQ(ReadTextFile(dir.path / "taken" / "0000ABCD.MO0"), "unfinished");
}

}  // namespace
