// DosCopy (temporary name, fsync, rename, fsync of the directory, per file) against
// cp followed by one sync, on the same data, alternating so both see the same cache.
#include "bench/dos/measure.h"
#include "platform/dos.h"

#include <sys/stat.h>

#include <cstdio>

namespace {

constexpr int kRounds = 3;
constexpr size_t kBig = size_t{1} << 30;
constexpr int kSmallFiles = 1000;
constexpr size_t kSmall = 20 * 1024;

// Copies every name into target with DosCopy; false on the first failure.
bool DosCopyAll(const std::string& dir, const std::vector<std::string>& names,
                const std::string& target) {
  for (const auto& n : names)
    if (DosCopy((dir + "/" + n).c_str(), target.c_str(), DCPY_EXISTING) != NO_ERROR) return false;
  return true;
}

void Row(const char* what, const std::vector<double>& dos, const std::vector<double>& cp) {
  double d = Median(dos), c = Median(cp);
  printf("%-26s DosCopy %8.3f s   cp+sync %8.3f s   ratio %5.2f\n", what, d, c, d / c);
}

}  // namespace

void CopyBench(const std::string& data) {
  std::string big = data + "/big", small = data + "/small", out = data + "/out";
  for (const auto& d : {big, small}) mkdir(d.c_str(), 0755);
  MakeFile(big + "/0000FFFF.MO0", kBig);
  std::vector<std::string> smallNames;
  for (int i = 0; i < kSmallFiles; ++i) {
    char name[32];
    snprintf(name, sizeof name, "%08X.PKT", i);
    smallNames.push_back(name);
    MakeFile(small + "/" + name, kSmall);
  }
  Shell("sync");
  struct Set {
    const char* what;
    std::string dir;
    std::vector<std::string> names;
  } sets[] = {{"one file of 1 GiB", big, {"0000FFFF.MO0"}},
              {"1000 files of 20 KiB", small, smallNames}};
  for (const Set& s : sets) {
    std::vector<double> dos, cp;
    for (int round = 0; round < kRounds; ++round) {
      Shell("rm -rf '" + out + "' && mkdir '" + out + "' && sync");
      double t0 = Now();
      if (!DosCopyAll(s.dir, s.names, out)) printf("DosCopy failed\n");
      dos.push_back(Now() - t0);
      Shell("rm -rf '" + out + "' && mkdir '" + out + "' && sync");
      t0 = Now();
      if (!Shell("cp '" + s.dir + "'/* '" + out + "'/ && sync")) printf("cp failed\n");
      cp.push_back(Now() - t0);
    }
    Row(s.what, dos, cp);
  }
  Shell("rm -rf '" + big + "' '" + small + "' '" + out + "'");
}
