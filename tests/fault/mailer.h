// A mailer for the fault tests: a thread that keeps writing bundles into the two
// inbound directories until it is stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/fault/fault_mail.h"
#include "tests/fault/fault_setup.h"

// Sizes for cBundles bundles from nothing to cbMax, evenly spread over the orders
// of magnitude.
void ChooseSizes(BundleSet* pSet, int cBundles, uint64_t cbMax);

// Writes the bundle under a hidden name, flushes it, renames it to its mail name and
// flushes the directory, as a careful mailer does; true once it is on disk.
bool DeliverDurably(const BundleSet& set, uint32_t ulNumber, const std::filesystem::path& dir);
// Writes the bundle under a hidden name and renames it to its mail name without any
// flush, as binkd does; true once the rename is done.
bool DeliverUnflushed(const BundleSet& set, uint32_t ulNumber, const std::filesystem::path& dir);

struct MailerStyle {
  bool fDurable;               // DeliverDurably; else written in place in a few pieces, unflushed
  int msPauseMin, msPauseMax;  // between bundles
};

class Mailer {
 public:
  Mailer(const BundleSet& set, const FaultDirs& dirs, uint32_t ulFirst, MailerStyle style);
  ~Mailer() { Stop(); }
  void Stop();
  // The number the next bundle would get.
  uint32_t Next() const { return ulNext_; }
  // The bundles known to be complete in an inbound directory.
  std::vector<uint32_t> Delivered();

 private:
  void Run();

  const BundleSet& set_;
  const FaultDirs& dirs_;
  MailerStyle style_;
  std::atomic<bool> fStop_{false};
  std::atomic<uint32_t> ulNext_;
  std::mutex m_;
  std::vector<uint32_t> delivered_;
  std::thread thread_;
};
