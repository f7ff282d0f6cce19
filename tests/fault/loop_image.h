// An XFS or ext4 file system on a loop device over a sparse image file, for cutting its
// power: a shutdown that writes nothing more to the disk, as a lost disk would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

class LoopImage {
 public:
  // Why no image of the type ("xfs", "ext4") can be made here (no root, no loop
  // devices, no tools); empty when one can.
  static std::string Unavailable(const std::string& strType = "xfs");

  // Makes the image of the type (XFS without reflinks, so a copy writes its own
  // blocks), attaches it and mounts it at mnt, seen only by this process and the
  // children it starts; false on failure. Call it before starting any thread.
  bool Create(const std::filesystem::path& image, uint64_t cbSize, const std::filesystem::path& mnt,
              const std::string& strType = "xfs");
  ~LoopImage();

  // Shuts the file system down at once: what its log has not written is lost. With
  // fFlushLog the log is written first, as after a journal commit: every change of
  // names made so far stands, and only data never flushed is lost.
  bool Cut(bool fFlushLog = false);
  // Unmounts (waiting for the last users to let go, until the file system has released
  // the device) and mounts again, which replays the log; false on failure.
  bool Remount();

 private:
  bool Unmount();
  std::filesystem::path image_, mnt_;
  std::string type_, device_;
  bool fMounted_ = false;
};
