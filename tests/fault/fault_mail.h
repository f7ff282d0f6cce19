// Bundles for the fault tests: names that carry their number, contents that any
// part of can be recomputed from the seed, and a census of the mail directories.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The seed of a run: TAVRO_FAULT_SEED when set, else the clock; printed, so a
// failing run can be repeated.
uint64_t FaultSeed();
// A count from the environment (the benchmarks raise them), else cDefault.
int FaultCount(const char* pszEnv, int cDefault);

struct BundleSet {
  uint64_t seed = 0;
  std::vector<uint64_t> sizes;  // by bundle number
};

// "0000002A.TH4": eight hex digits of the number and one of the mail extensions.
std::string BundleName(uint32_t ulNumber);
// Writes bytes [offset, offset + cb) of bundle ulNumber into buf.
void FillBundle(const BundleSet& set, uint32_t ulNumber, uint64_t offset, char* buf, size_t cb);
// Writes the whole bundle to fd in cPieces writes, sleeping msPause between them;
// false when a write failed.
bool WriteBundle(const BundleSet& set, uint32_t ulNumber, int fd, int cPieces = 1, int msPause = 0);
// Whether the file holds exactly bundle ulNumber.
bool BundleIsWhole(const BundleSet& set, uint32_t ulNumber, const std::filesystem::path& file);

// What the mail directories hold.
struct Census {
  std::map<uint32_t, int> copies;   // whole copies of each bundle found
  std::vector<std::string> broken;  // visible files that are not a whole known bundle
  std::vector<std::string> hidden;  // hidden files (temporary copies and the like)
  // Bundles of the set (those below cBundles) with no whole copy anywhere.
  std::vector<uint32_t> Missing(uint32_t cBundles) const;
  int Duplicates() const;
  // Bundles found whole more than once: a census of what the processor took (and hold)
  // shows what was handed on twice.
  std::vector<uint32_t> Doubled() const;
};
// Walks the directories (and their subdirectories) and checks every file.
Census TakeCensus(const BundleSet& set, const std::vector<std::filesystem::path>& dirs);
// The bundles that tavro's "Moved" lines name.
std::vector<uint32_t> MovedBundles(const std::vector<std::string>& lines);
// Of those, the ones found whole in the inbound directories again, under their name or
// claimed: their removal was undone after tavro said they had moved.
std::vector<uint32_t> BackAfterMoved(const BundleSet& set, const std::vector<uint32_t>& moved,
                                     const std::vector<std::filesystem::path>& inbounds);
std::string Describe(const std::vector<uint32_t>& numbers);
std::string Describe(const std::vector<std::string>& names);
