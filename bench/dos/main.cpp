// Figures of the Control Program layer: dos_bench [data directory [copy|move|open]]. The
// directory needs a little over 2 GiB free; everything made there is removed at the
// end. Where the /proc scan is blind (a process that cannot be looked into), run the
// open part in a PID namespace of its own: unshare --pid --fork --mount-proc.
#include "bench/dos/measure.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string base = argc > 1 ? argv[1] : "/tmp";
  std::string data = base + "/tavro-dos-bench.XXXXXX";
  if (!mkdtemp(data.data())) {
    perror(data.c_str());
    return 1;
  }
  std::string part = argc > 2 ? argv[2] : "";
  if (part.empty() || part == "copy") {
    printf("Copy (median of 3 rounds)\n");
    CopyBench(data);
  }
  if (part.empty() || part == "move") {
    printf("\nDurable move per file, one file system (median of 3 rounds)\n");
    MoveBench(data);
  }
  if (part.empty() || part == "open") {
    printf("\nExclusive open test per file (median of 200 files)\n");
    OpenBench(data);
  }
  rmdir(data.c_str());
  return 0;
}
