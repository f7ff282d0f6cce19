/*
 * Makes numbered test bundles whose bytes depend only on seed, number and offset, so a file can be
 * checked without keeping the original. BundleName puts the number into the name and
 * ParseBundleName gets it back; WriteBundle and BundleIsWhole both take their bytes from
 * FillBundle. TakeCensus joins the two, counting whole copies by number, and BackAfterMoved
 * compares such a count with the moves read from the activity lines. Writing and checking must use
 * the same BundleSet.
 */
#include "tests/fault/fault_mail.h"

#include "tests/fault/fault_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace fs = std::filesystem;

uint64_t FaultSeed() {
  // An empty variable counts as unset. Base 0 lets the value be decimal or 0x hex. Without the
  // variable each call reads the clock afresh, so a test keeps one result in its BundleSet.
  const char* psz = std::getenv("TAVRO_FAULT_SEED");
  uint64_t seed =
      psz && *psz
          ? std::strtoull(psz, nullptr, 0)
          : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::printf("TAVRO_FAULT_SEED=%llu\n", static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  return seed;
}

int FaultCount(const char* pszEnv, int cDefault) {
  const char* psz = std::getenv(pszEnv);
  return psz && *psz ? std::atoi(psz) : cDefault;
}

static uint64_t SplitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::string BundleName(uint32_t ulNumber) {
  static const char* const apszExt[] = {"MO0", "TU1", "WE2", "TH3", "FR4", "SA5", "SU6", "PKT"};
  char sz[32];
  std::snprintf(sz, sizeof sz, "%08X.%s", ulNumber, apszExt[ulNumber % 8]);
  return sz;
}

// The number in a name BundleName made; false for any other name.
static bool ParseBundleName(const std::string& name, uint32_t* pulNumber) {
  // The length test comes first so that name[8] exists.
  if (name.size() < 10 || name[8] != '.') return false;
  char* pEnd = nullptr;
  unsigned long ul = std::strtoul(name.substr(0, 8).c_str(), &pEnd, 16);
  // strtoul also takes signs, spaces and lower case, so the name is built again and compared:
  // "0000002A.WE2" passes (42 % 8 is 2), "0000002a.WE2" does not.
  if (*pEnd != '\0' || BundleName(static_cast<uint32_t>(ul)) != name) return false;
  *pulNumber = static_cast<uint32_t>(ul);
  return true;
}

// The content is a row of 8-byte words, each mixed from the key and its index, low byte first. A
// start inside a word works too: offset 13 begins at byte 5 of word 1. So the result does not
// depend on how the reader or writer cuts the range.
void FillBundle(const BundleSet& set, uint32_t ulNumber, uint64_t offset, char* buf, size_t cb) {
  uint64_t key = SplitMix(set.seed ^ (static_cast<uint64_t>(ulNumber) << 32));
  for (size_t i = 0; i < cb;) {
    uint64_t word = SplitMix(key + (offset + i) / 8);
    size_t at = (offset + i) % 8;
    for (; at < 8 && i < cb; at++, i++) buf[i] = static_cast<char>(word >> (8 * at));
  }
}

bool WriteBundle(const BundleSet& set, uint32_t ulNumber, int fd, int cPieces, int msPause) {
  uint64_t size = set.sizes.at(ulNumber);
  // Rounded up so that no more than cPieces pieces result: 10 bytes in 3 pieces go as 4, 4 and 2.
  // cPieces must not be 0.
  uint64_t cbPiece = size / cPieces + 1;
  std::string buf;
  for (uint64_t done = 0; done < size;) {
    uint64_t pieceEnd = std::min(size, done + cbPiece);
    while (done < pieceEnd) {
      // A piece over 1 MiB takes several writes, with no pause between them.
      size_t cb = static_cast<size_t>(std::min<uint64_t>(pieceEnd - done, 1 << 20));
      buf.resize(cb);
      FillBundle(set, ulNumber, done, buf.data(), cb);
      if (write(fd, buf.data(), cb) != static_cast<ssize_t>(cb)) return false;
      done += cb;
    }
    if (msPause > 0 && done < size) std::this_thread::sleep_for(std::chrono::milliseconds(msPause));
  }
  return true;
}

bool BundleIsWhole(const BundleSet& set, uint32_t ulNumber, const fs::path& file) {
  if (ulNumber >= set.sizes.size()) return false;
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  uint64_t size = set.sizes[ulNumber];
  std::string want(1 << 20, '\0'), got(1 << 20, '\0');
  bool fWhole = true;
  uint64_t done = 0;
  while (fWhole) {
    ssize_t cb = read(fd, got.data(), got.size());
    if (cb <= 0) {
      // Only end of file at exactly the expected size is whole; a read error or a short file is
      // not.
      fWhole = cb == 0 && done == size;
      break;
    }
    // A longer file is refused before its surplus is compared.
    if (done + cb > size) {
      fWhole = false;
      break;
    }
    FillBundle(set, ulNumber, done, want.data(), static_cast<size_t>(cb));
    fWhole = std::memcmp(want.data(), got.data(), static_cast<size_t>(cb)) == 0;
    done += cb;
  }
  close(fd);
  return fWhole;
}

std::vector<uint32_t> Census::Missing(uint32_t cBundles) const {
  std::vector<uint32_t> missing;
  for (uint32_t ul = 0; ul < cBundles; ul++) {
    if (copies.count(ul) == 0) missing.push_back(ul);
  }
  return missing;
}

int Census::Duplicates() const {
  int c = 0;
  for (const auto& [ul, cCopies] : copies) c += cCopies - 1;
  // Three copies of one bundle add 2.
  return c;
}

std::vector<uint32_t> Census::Doubled() const {
  std::vector<uint32_t> doubled;
  for (const auto& [ul, cCopies] : copies)
    if (cCopies > 1) doubled.push_back(ul);
  return doubled;
}

// ".tavro-claim." and eight hex digits and a dot before the name.
static const size_t kClaimNameAt = std::strlen(szClaimPrefix) + 9;

Census TakeCensus(const BundleSet& set, const std::vector<fs::path>& dirs) {
  Census census;
  for (const fs::path& dir : dirs) {
    std::error_code ec;
    // Directories that overlap would have their files counted twice.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory()) continue;
      std::string name = it->path().filename().string();
      uint32_t ul;
      // A file tavro claimed for a move, which its next start puts back: its bundle
      // is still there.
      std::string claimed = name.rfind(szClaimPrefix, 0) == 0 && name.size() > kClaimNameAt
                                ? name.substr(kClaimNameAt)
                                : std::string();
      // A claimed file that is not whole falls through to the hidden ones, not the broken.
      if (!claimed.empty() && ParseBundleName(claimed, &ul) && BundleIsWhole(set, ul, it->path())) {
        census.copies[ul]++;
      } else if (name[0] == '.') {
        census.hidden.push_back(it->path().string());
      } else if (ParseBundleName(name, &ul) && BundleIsWhole(set, ul, it->path())) {
        census.copies[ul]++;
      } else {
        census.broken.push_back(it->path().string());
      }
    }
  }
  return census;
}

std::vector<uint32_t> MovedBundles(const std::vector<std::string>& lines) {
  std::vector<uint32_t> moved;
  uint32_t ul;
  for (const std::string& line : lines) {
    if (line.rfind("Moved ", 0) == 0 && ParseBundleName(fs::path(line.substr(6)).filename(), &ul))
      moved.push_back(ul);
  }
  return moved;
}

std::vector<uint32_t> BackAfterMoved(const BundleSet& set, const std::vector<uint32_t>& moved,
                                     const std::vector<fs::path>& inbounds) {
  Census census = TakeCensus(set, inbounds);
  std::vector<uint32_t> back;
  for (uint32_t ul : moved)
    if (census.copies.count(ul)) back.push_back(ul);
  return back;
}

std::string Describe(const std::vector<uint32_t>& numbers) {
  std::vector<std::string> names;
  for (uint32_t ul : numbers) names.push_back(BundleName(ul));
  return Describe(names);
}

std::string Describe(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& name : names) s += (s.empty() ? "" : ", ") + name;
  // Tests compare with "none" to expect an empty list.
  return s.empty() ? "none" : s;
}
