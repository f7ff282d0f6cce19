// An XFS file system on a loop device over a sparse image file, for cutting its power:
// a shutdown that writes nothing more to the log, as a lost disk would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

class XfsImage {
 public:
  // Why no image can be made here (no root, no loop devices, no XFS tools or
  // kernel support); empty when one can.
  static std::string Unavailable();

  // Makes the image (without reflinks, so a copy writes its own blocks), attaches it
  // and mounts it at mnt; false on failure.
  bool Create(const std::filesystem::path& image, uint64_t cbSize,
              const std::filesystem::path& mnt);
  ~XfsImage();

  // Shuts the file system down at once: what its log has not written is lost.
  bool Cut();
  // Unmounts (waiting for the last users to let go) and mounts again, which replays
  // the log; false on failure.
  bool Remount();

 private:
  bool Unmount();
  std::filesystem::path image_, mnt_;
  std::string device_;
  bool fMounted_ = false;
};
