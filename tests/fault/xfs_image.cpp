/*
 * Builds an XFS file system on a loop device by running the system's own tools through the shell,
 * and judges each by its exit status or its output. Create leaves the device name and the mounted
 * flag behind; Remount relies on both, and the destructor undoes whichever steps were reached.
 */
#include "tests/fault/xfs_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

static bool Run(const std::string& strCommand) {
  return std::system((strCommand + " >/dev/null 2>&1").c_str()) == 0;
}

// Gives standard output without its trailing newlines. The exit status is dropped, so callers take
// empty output as failure.
static std::string Output(const std::string& strCommand) {
  std::string out;
  if (FILE* p = popen((strCommand + " 2>/dev/null").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string XfsImage::Unavailable() {
  if (geteuid() != 0) return "loop devices and mounts need root";
  for (const char* pszTool : {"losetup", "mkfs.xfs", "xfs_io", "mount", "umount"}) {
    if (!Run(std::string("command -v ") + pszTool)) return std::string(pszTool) + " not found";
  }
  struct stat st;
  if (stat("/dev/loop-control", &st) != 0) return "no /dev/loop-control: loop devices unavailable";
  std::string device = Output("losetup -f");
  if (device.empty() || stat(device.c_str(), &st) != 0) return "no free loop device";
  return "";
}

bool XfsImage::Create(const fs::path& image, uint64_t cbSize, const fs::path& mnt) {
  image_ = image;
  mnt_ = mnt;
  fs::create_directories(mnt);
  if (!Run("truncate -s " + std::to_string(cbSize) + " " + image.string()) ||
      !Run("mkfs.xfs -q -f -m reflink=0 " + image.string()))
    return false;
  // Finding a free device and attaching the image in one command leaves no gap in which another
  // process could take that device.
  device_ = Output("losetup -f --show " + image.string());
  if (device_.empty()) return false;
  fMounted_ = Run("mount -t xfs " + device_ + " " + mnt.string());
  return fMounted_;
}

XfsImage::~XfsImage() {
  if (fMounted_) Unmount();
  // Comes after the unmount, since a mounted file system still uses its device.
  if (!device_.empty()) Run("losetup -d " + device_);
  std::error_code ec;
  fs::remove(image_, ec);
}

bool XfsImage::Cut() {
  return Run("xfs_io -x -c shutdown " + mnt_.string());
}

// Makes up to 300 attempts with 100 ms between them, about 30 seconds besides the time umount
// takes; fMounted_ stays true if all fail.
bool XfsImage::Unmount() {
  // A killed program's children may hold the file system a moment longer.
  for (int i = 0; i < 300; i++) {
    if (Run("umount " + mnt_.string())) {
      fMounted_ = false;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool XfsImage::Remount() {
  if (!Unmount()) return false;
  // If this mount fails, the destructor skips the unmount and only detaches the device and removes
  // the image.
  fMounted_ = Run("mount -t xfs " + device_ + " " + mnt_.string());
  return fMounted_;
}
