// Bundles through tavro without a pause for minutes: none lost, none twice, memory and
// descriptors flat.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "tests/fault/fault_mail.h"
#include "tests/fault/fault_setup.h"
#include "tests/fault/mailer.h"
#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"

namespace fs = std::filesystem;

struct Usage {
  long kbResident = 0;
  int cDescriptors = 0;
};

static Usage UsageOf(pid_t pid) {
  Usage usage;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) usage.kbResident = std::atol(line.c_str() + 6);
  }
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)entry;
    usage.cDescriptors++;
  }
  return usage;
}

TEST(Soak, BundlesWithoutPauseNoneLostNoneTwiceMemoryAndDescriptorsFlat) {
  TestDirectory dir;
  FaultDirs dirs = SetUpFaultDirectories(dir.path);
  BundleSet set;
  set.seed = FaultSeed();
  const int cSeconds = FaultCount("TAVRO_FAULT_SOAK_SECONDS", 90);
  ChooseSizes(&set, 100000, 256 << 10);

  TavroRun run = StartTavro(dir.path);
  ASSERT_TRUE(WaitForLine(run, "Waiting for mail"));
  // About a bundle a second, what tavro takes with its pause after each offer: the
  // inbound directories seldom run dry and never pile up.
  Mailer mailer(set, dirs, 0, {false, 400, 1200});
  // The first tenth warms up; after it, resident memory and descriptors are sampled.
  std::this_thread::sleep_for(std::chrono::seconds(cSeconds / 10));
  Usage first = UsageOf(run.pid), most = first;
  for (int i = cSeconds / 10; i < cSeconds; i++) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Usage now = UsageOf(run.pid);
    most.kbResident = std::max(most.kbResident, now.kbResident);
    most.cDescriptors = std::max(most.cDescriptors, now.cDescriptors);
  }
  mailer.Stop();
  EXPECT_TRUE(WaitUntil(
      [&] {
        return HoldsNoVisibleFile(dirs.in1) && HoldsNoVisibleFile(dirs.in2) &&
               HoldsNoVisibleFile(dirs.hold);
      },
      600));
  EXPECT_TRUE(WaitForLine(run, dirs.processor.string() + " ended"));
  Usage last = UsageOf(run.pid);
  EXPECT_EQ(StopTavro(run), 0);

  Census census = TakeCensus(set, {dirs.in1, dirs.in2, dirs.hold, dirs.out});
  int cLines = static_cast<int>(ActivityLines(run).size());
  std::printf(
      "soak: %u bundles in %d s, %d activity lines; resident %ld kB after warm-up, "
      "%ld kB at most, %ld kB at the end; descriptors %d, %d at most, %d at the end\n",
      mailer.Next(), cSeconds, cLines, first.kbResident, most.kbResident, last.kbResident,
      first.cDescriptors, most.cDescriptors, last.cDescriptors);
  EXPECT_EQ(Describe(census.Missing(mailer.Next())), "none") << "lost";
  EXPECT_EQ(census.Duplicates(), 0);
  EXPECT_EQ(Describe(census.broken), "none");
  // Flat: no growth with the number of bundles (a leak of a path per bundle would
  // show as hundreds of kB; a descriptor per bundle as hundreds of descriptors).
  EXPECT_LE(last.kbResident, first.kbResident + 1024);
  EXPECT_LE(most.cDescriptors, first.cDescriptors + 4);
  EXPECT_LE(last.cDescriptors, first.cDescriptors + 4);
}
