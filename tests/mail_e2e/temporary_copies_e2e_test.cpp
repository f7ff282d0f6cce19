// A large bundle's hidden temporary copy in a holding directory on another file system
// (where a move is a copy) never outlives the tavro that wrote it: a request to end
// removes it, and after a kill the next start does, with the claim it belongs to.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kBundleSize = 512u << 20;

// A bundle big enough that its copy and flush take a while: a pattern that no file
// system stores as holes.
void WriteBigBundle(const fs::path& path) {
  std::string block(1 << 20, '\0');
  std::ofstream out(path, std::ios::binary);
  for (std::uintmax_t i = 0; i < kBundleSize / block.size(); i++) {
    for (size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j / 4096);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

std::vector<fs::path> Temporaries(const fs::path& hold) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(hold))
    if (entry.path().filename().string().rfind(".tavro-copy.", 0) == 0) found.push_back(entry);
  return found;
}

// Polls until a temporary copy exists in hold; false when none appeared in time.
bool WaitForTemporary(const fs::path& hold) {
  for (int i = 0; i < 6000; i++) {
    if (!Temporaries(hold).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class TemporaryCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat here, shm;
    if (stat(dir.path.c_str(), &here) != 0 || stat(shmDir.path.c_str(), &shm) != 0 ||
        here.st_dev == shm.st_dev)
      GTEST_SKIP() << "no second file system (/dev/shm) here";
    SetUpMailDirectory(dir.path, hold);
    WriteBigBundle(bundle);
  }
  void TearDown() override {
    if (run.pid > 0) StopTavro(run);
  }

  TestDirectory dir;
  TestDirectory shmDir{fs::exists("/dev/shm") ? fs::path("/dev/shm") : dir.path};
  fs::path hold = shmDir.path / "hold";
  fs::path bundle = dir.path / "inbound" / "BIG.MO0";
  TavroRun run;
};

TEST_F(TemporaryCopies, ARequestToEndDuringACopyLeavesNoTemporaryAndTheBundleInPlace) {
  run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForTemporary(hold));
  EXPECT_EQ(StopTavro(run), 0);

  EXPECT_TRUE(Temporaries(hold).empty());
  // The copy was abandoned (the bundle is back in the inbound), or finished first: the
  // end then finishes the move (the bundle waits in hold) or the processor took it.
  int cWhole = 0;
  for (const fs::path& place : {bundle, hold / "BIG.MO0", dir.path / "taken" / "BIG.MO0"})
    cWhole += fs::exists(place) && fs::file_size(place) == kBundleSize;
  EXPECT_EQ(cWhole, 1);
}

// The copy of a claim that was never committed goes when the claim is put back.
TEST_F(TemporaryCopies, ATemporaryLeftByAKillIsRemovedAtTheNextStart) {
  run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForTemporary(hold));
  kill(run.pid, SIGKILL);
  waitpid(run.pid, nullptr, 0);
  run.pid = -1;
  if (Temporaries(hold).empty()) GTEST_SKIP() << "the copy finished before the kill";

  run = StartTavro(dir.path);
  EXPECT_TRUE(WaitForLine(
      run, "Put back 1 files that a move had taken out of " + (dir.path / "inbound").string(), 1,
      60));
  EXPECT_TRUE(WaitForLine(run, (dir.path / "toss.sh").string() + " ended", 1, 300));
  EXPECT_EQ(StopTavro(run), 0);
  EXPECT_TRUE(Temporaries(hold).empty());
  EXPECT_EQ(fs::file_size(dir.path / "taken" / "BIG.MO0"), kBundleSize);
  EXPECT_FALSE(fs::exists(bundle));
}

}  // namespace
