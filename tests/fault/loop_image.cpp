#include "tests/fault/loop_image.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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

std::string LoopImage::Unavailable(const std::string& strType) {
  if (geteuid() != 0) return "loop devices and mounts need root";
  for (std::string strTool : {"losetup", "mkfs.", "mount", "umount"}) {
    if (strTool == "mkfs.") strTool += strType;
    if (!Run("command -v " + strTool)) return strTool + " not found";
  }
  struct stat st;
  if (stat("/dev/loop-control", &st) != 0) return "no /dev/loop-control: loop devices unavailable";
  std::string device = Output("losetup -f");
  if (device.empty() || stat(device.c_str(), &st) != 0) return "no free loop device";
  return "";
}

// Puts this process (and the children it starts from now on) in a mount namespace of
// its own, once. A mount of ours seen by the whole machine is copied into every mount
// namespace made while it stands (any unshare --mount); such a copy keeps the file
// system alive after our umount, and mounting the device again then hands back that
// shut-down file system, where every access fails with EIO.
static bool InOwnMountNamespace() {
  static const bool fDone =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return fDone;
}

// Whether no file system holds the device any more: a mounted one claims it, and an
// exclusive open fails.
static bool Released(const std::string& device) {
  int fd = open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

bool LoopImage::Create(const fs::path& image, uint64_t cbSize, const fs::path& mnt,
                       const std::string& strType) {
  image_ = image;
  mnt_ = mnt;
  type_ = strType;
  if (!InOwnMountNamespace()) return false;
  fs::create_directories(mnt);
  std::string strMkfs = strType == "xfs" ? "mkfs.xfs -q -f -m reflink=0 " : "mkfs.ext4 -q -F ";
  if (!Run("truncate -s " + std::to_string(cbSize) + " " + image.string()) ||
      !Run(strMkfs + image.string()))
    return false;
  device_ = Output("losetup -f --show " + image.string());
  if (device_.empty()) return false;
  fMounted_ = Run("mount -t " + type_ + " " + device_ + " " + mnt.string());
  return fMounted_;
}

LoopImage::~LoopImage() {
  if (fMounted_) Unmount();
  if (!device_.empty()) Run("losetup -d " + device_);
  std::error_code ec;
  fs::remove(image_, ec);
}

// XFS's shutdown request (what xfs_io -x -c shutdown sends), which ext4 takes as its
// own; made here, not by a tool, so that it lands the moment the caller asks.
bool LoopImage::Cut(bool fFlushLog) {
  constexpr unsigned long kGoingDown = _IOR('X', 125, uint32_t);
  uint32_t flags = fFlushLog ? 1 : 2;  // the log written first, or not at all
  int fd = open(mnt_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool fDone = fd >= 0 && ioctl(fd, kGoingDown, &flags) == 0;
  if (fd >= 0) close(fd);
  return fDone;
}

bool LoopImage::Unmount() {
  // A killed program's children may hold the file system a moment longer. Only when
  // the file system has let go of the device does the next mount replay the log.
  for (int i = 0; i < 300; i++) {
    if (fMounted_ && Run("umount " + mnt_.string())) fMounted_ = false;
    if (!fMounted_ && Released(device_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool LoopImage::Remount() {
  if (!Unmount()) return false;
  fMounted_ = Run("mount -t " + type_ + " " + device_ + " " + mnt_.string());
  return fMounted_;
}
