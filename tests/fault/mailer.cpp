/*
 * Puts test bundles into inbound directories, by renaming a finished file or by writing in place.
 * ChooseSizes must fill the set before a Mailer starts, since its thread reads the sizes without a
 * lock and ends when they run out. That thread shares delivered_ under m_, and its stop flag and
 * next number as atomics.
 */
#include "tests/fault/mailer.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

void ChooseSizes(BundleSet* pSet, int cBundles, uint64_t cbMax) {
  std::mt19937_64 rng(pSet->seed ^ 0x51u);
  std::uniform_real_distribution<double> magnitude(0.0, std::log(static_cast<double>(cbMax)));
  for (int i = 0; i < cBundles; i++) {
    // Bundles 0, 17, 34 and so on are empty; with cbMax 1048576, a draw of 6.93 gives about 1 KiB.
    pSet->sizes.push_back(i % 17 == 0 ? 0 : static_cast<uint64_t>(std::exp(magnitude(rng))));
  }
}

static bool FlushDirectory(const fs::path& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool fDone = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  return fDone;
}

// Writes the bundle under a hidden name, flushed or not, and renames it to its name.
static bool Deliver(const BundleSet& set, uint32_t ulNumber, const fs::path& dir, bool fFlush) {
  std::string name = BundleName(ulNumber);
  fs::path temp = dir / ("." + name + ".part"), file = dir / name;
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool fDone = WriteBundle(set, ulNumber, fd) && (!fFlush || fsync(fd) == 0);
  close(fd);
  // The data is flushed before the rename and the directory after it, so a name that survives a
  // power cut has its bytes. A failed write or flush leaves the hidden file behind.
  return fDone && rename(temp.c_str(), file.c_str()) == 0 && (!fFlush || FlushDirectory(dir));
}

bool DeliverDurably(const BundleSet& set, uint32_t ulNumber, const fs::path& dir) {
  return Deliver(set, ulNumber, dir, true);
}

bool DeliverUnflushed(const BundleSet& set, uint32_t ulNumber, const fs::path& dir) {
  return Deliver(set, ulNumber, dir, false);
}

Mailer::Mailer(const BundleSet& set, const FaultDirs& dirs, uint32_t ulFirst, MailerStyle style)
    : set_(set), dirs_(dirs), style_(style), ulNext_(ulFirst) {
  thread_ = std::thread([this] { Run(); });
}

// Waits out the current bundle and its pause; the joinable check lets the destructor call it
// again.
void Mailer::Stop() {
  fStop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<uint32_t> Mailer::Delivered() {
  std::lock_guard<std::mutex> lock(m_);
  return delivered_;
}

void Mailer::Run() {
  std::mt19937_64 rng(set_.seed ^ (0x4D41494C0000ull + ulNext_));
  while (!fStop_ && ulNext_ < set_.sizes.size()) {
    uint32_t ul = ulNext_;
    const fs::path& dir = rng() % 2 ? dirs_.in1 : dirs_.in2;
    bool fWritten;
    if (style_.fDurable) {
      fWritten = DeliverDurably(set_, ul, dir);
    } else {
      int fd = open((dir / BundleName(ul)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      fWritten = fd >= 0 && WriteBundle(set_, ul, fd, 1 + static_cast<int>(rng() % 4), rng() % 200);
      if (fd >= 0) close(fd);
      if (!fWritten) ADD_FAILURE() << "the mailer could not write " << dir / BundleName(ul);
    }
    if (fWritten) {
      std::lock_guard<std::mutex> lock(m_);
      delivered_.push_back(ul);
    }
    // A failed bundle uses up its number too: Next() passes it, but delivered_ lacks it.
    ulNext_ = ul + 1;
    int msSpread = style_.msPauseMax - style_.msPauseMin;
    // For pauses of 400 to 1200 the remainder is 0 to 800, so both ends can occur.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(style_.msPauseMin + static_cast<int>(rng() % (msSpread + 1))));
  }
}
