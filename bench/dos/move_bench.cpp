// The durable move of a small packet that its writer never flushed (DosClaimFile,
// DosMoveClaimed, DosReleaseClaim on one file system) against its floor: a bare loop
// of rename, fsync of the file and fsync of the target directory, on the same file
// system, alternating so both see the same disk.
#include "bench/dos/measure.h"
#include "platform/dos.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int kRounds = 3;
constexpr int kFiles = 200;
constexpr size_t kPacket = 4 * 1024;

// Writes kFiles packets into dir without any flush, as a mailer does; their names.
std::vector<std::string> WriteUnflushed(const std::string& dir) {
  std::vector<std::string> names;
  std::string bytes(kPacket, 'p');
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    snprintf(name, sizeof name, "%08X.PKT", i);
    int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      printf("write failed\n");
    if (fd >= 0) close(fd);
    names.push_back(name);
  }
  return names;
}

double DurableMoves(const std::string& in, const std::string& hold) {
  std::vector<std::string> names = WriteUnflushed(in);
  double t0 = Now();
  for (const auto& n : names) {
    HCLAIM hc;
    if (DosClaimFile((in + "/" + n).c_str(), &hc) != NO_ERROR ||
        DosMoveClaimed(hc, hold.c_str(), DCPY_EXISTING | DCPY_KEEPDIFFERENT) != NO_ERROR ||
        DosReleaseClaim(hc, CLAIM_REMOVE) != NO_ERROR)
      printf("durable move failed\n");
  }
  return (Now() - t0) / kFiles;
}

double BareMoves(const std::string& in, const std::string& hold) {
  std::vector<std::string> names = WriteUnflushed(in);
  int holdfd = open(hold.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  double t0 = Now();
  for (const auto& n : names) {
    std::string to = hold + "/" + n;
    int fd = open((in + "/" + n).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || rename((in + "/" + n).c_str(), to.c_str()) != 0 || fsync(fd) != 0 ||
        fsync(holdfd) != 0)
      printf("bare move failed\n");
    if (fd >= 0) close(fd);
  }
  double t = (Now() - t0) / kFiles;
  close(holdfd);
  return t;
}

}  // namespace

void MoveBench(const std::string& data) {
  std::string in = data + "/in", hold = data + "/hold";
  std::vector<double> durable, bare;
  for (int round = 0; round < kRounds; ++round) {
    for (bool fDurable : {true, false}) {
      Shell("rm -rf '" + in + "' '" + hold + "' && mkdir '" + in + "' '" + hold + "' && sync");
      (fDurable ? durable : bare)
          .push_back(fDurable ? DurableMoves(in, hold) : BareMoves(in, hold));
    }
  }
  double d = Median(durable), b = Median(bare);
  printf(
      "%d packets of 4 KiB, unflushed   durable move %7.3f ms   rename+fsync+fsync %7.3f ms"
      "   ratio %5.2f\n",
      kFiles, d * 1e3, b * 1e3, d / b);
  Shell("rm -rf '" + in + "' '" + hold + "'");
}
