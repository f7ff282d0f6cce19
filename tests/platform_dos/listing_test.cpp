// The search's directory listings: kept up to date from the directory's events,
// whatever its time stamps say, and read afresh when events were lost.
#include "platform/dos.h"
#include "platform/dos/internal.h"
#include "tests/platform_dos/support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

namespace {

using Names = std::vector<std::string>;

std::atomic<int> g_cFiltered{0};

// Takes the names that end in ".MO0" or ".TU0", and counts what it was asked.
int CountingFilter(PCSZ pszName) {
  ++g_cFiltered;
  size_t cch = strlen(pszName);
  return cch > 4 &&
         (strcmp(pszName + cch - 4, ".MO0") == 0 || strcmp(pszName + cch - 4, ".TU0") == 0);
}

// The names one search finds, in the order found.
Names Search(const std::string& dir, PFNNAMEFILTER pfnFilter = nullptr, APIRET* pRc = nullptr) {
  FILEFINDBUF3 buf;
  ULONG count = 1;
  HDIR hdir = HDIR_CREATE;
  Names names;
  std::string pattern = dir + "/*.*";
  APIRET rc = DosFindFirstFiltered(pattern.c_str(), &hdir, FILE_NORMAL, &buf, sizeof buf, &count,
                                   FIL_NAMEONLY, pfnFilter);
  if (pRc) *pRc = rc;
  if (rc != NO_ERROR) return names;
  do names.push_back(buf.achName);
  while (DosFindNext(hdir, &buf, sizeof buf, &count) == NO_ERROR);
  DosFindClose(hdir);
  return names;
}

// The directory's time stamps as the cache is made to see them.
timespec g_stamp;

int StatWithStamp(const char* path, struct stat* st) {
  int rc = stat(path, st);
  st->st_ctim = st->st_mtim = g_stamp;
  return rc;
}

struct StampCase {
  const char* name;
  time_t secs;  // -1: the current second
};

class ListingStamps : public ::testing::TestWithParam<StampCase> {
 protected:
  void TearDown() override { dos::SetDirectoryStatForTest(nullptr); }
};

}  // namespace

// A directory whose stamps never move (a change within the second of the last, a
// saturated stamp, one in the future) still shows every new entry at the next search.
TEST_P(ListingStamps, NewEntryIsSeenWhateverTheStamps) {
  TempDir dir;
  WriteFile(dir / "old.MO0", "x");
  g_stamp = {GetParam().secs < 0 ? time(nullptr) : GetParam().secs, 0};
  dos::SetDirectoryStatForTest(StatWithStamp);
  ASSERT_EQ(Names{"old.MO0"}, Search(dir.path()));
  ASSERT_EQ(Names{"old.MO0"}, Search(dir.path()));
  WriteFile(dir / "new.MO1", "x");
  EXPECT_EQ((Names{"old.MO0", "new.MO1"}), Search(dir.path()));
  unlink((dir / "old.MO0").c_str());
  EXPECT_EQ(Names{"new.MO1"}, Search(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Stamps, ListingStamps,
                         ::testing::Values(StampCase{"SameSecond", -1},
                                           StampCase{"Saturated", 0x7FFFFFFF},
                                           StampCase{"InTheFuture", time(nullptr) + 86400}),
                         [](const auto& info) { return std::string(info.param.name); });

// More changes than the event queue holds: the events are lost, so the listing is
// read again rather than patched from what was left.
TEST(Listing, LostEventsMakeTheNextSearchReadTheDirectoryAgain) {
  int cQueued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> cQueued;
  if (cQueued <= 0 || cQueued > 100000) GTEST_SKIP() << "event queue of " << cQueued;
  TempDir dir;
  ASSERT_EQ(Names{}, Search(dir.path()));
  for (int i = 0; i <= cQueued; i++) {
    char name[32];
    std::snprintf(name, sizeof name, "/%07d.MO0", i);
    close(open((dir.path() + name).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  EXPECT_EQ(static_cast<size_t>(cQueued) + 1, Search(dir.path()).size());
}

// Searches a directory in passes until one finds cWanted names, or a few seconds
// have gone by.
Names SearchInPasses(const std::string& dir, size_t cWanted) {
  Names found;
  for (int i = 0; i < 500 && found.size() < cWanted; i++) {
    if (i) usleep(10000);
    EXPECT_EQ(NO_ERROR, DosBeginSearchPass());
    found = Search(dir);
    EXPECT_EQ(NO_ERROR, DosEndSearchPass());
  }
  return found;
}

// A pass looks for no changes itself: the layer takes them in as they come, so passes
// alone find a new file; meanwhile a search on another thread sees every change made
// before it began.
TEST(Listing, PassesFindChangesTakenInAsTheyComeAndOtherThreadsSeeThemAtOnce) {
  TempDir a, b;
  ASSERT_EQ(Names{}, Search(a.path()));
  ASSERT_EQ(Names{}, Search(b.path()));
  WriteFile(a / "new.MO0", "x");
  EXPECT_EQ(Names{"new.MO0"}, SearchInPasses(a.path(), 1));
  ASSERT_EQ(NO_ERROR, DosBeginSearchPass());
  WriteFile(b / "new.MO0", "x");
  Names other;
  std::thread([&] { other = Search(b.path()); }).join();
  EXPECT_EQ(NO_ERROR, DosEndSearchPass());
  EXPECT_EQ(Names{"new.MO0"}, other);
}

// The directory itself replaced or removed: its events stop, so the search looks again.
TEST(Listing, ReplacedOrRemovedDirectoryIsReadAgain) {
  TempDir parent;
  std::string dir = parent / "in";
  mkdir(dir.c_str(), 0755);
  WriteFile(dir + "/old.MO0", "x");
  ASSERT_EQ(Names{"old.MO0"}, Search(dir));
  ASSERT_EQ(0, rename(dir.c_str(), (parent / "gone").c_str()));
  mkdir(dir.c_str(), 0755);
  WriteFile(dir + "/new.MO0", "x");
  EXPECT_EQ(Names{"new.MO0"}, Search(dir));
  unlink((dir + "/new.MO0").c_str());
  rmdir(dir.c_str());
  APIRET rc = NO_ERROR;
  EXPECT_EQ(Names{}, Search(dir, nullptr, &rc));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, rc);
}

// The directory's own permissions taken away: a user who may no longer read it finds
// nothing in it, though no entry changed.
TEST(Listing, ADirectoryMadeUnreadableIsNotSearchedFromWhatWasKept) {
  TempDir parent;
  std::string dir = parent / "in";
  mkdir(dir.c_str(), 0755);
  WriteFile(dir + "/old.MO0", "x");
  if (geteuid() == 0) {
    // The search runs as the user nobody, who owns the directory: root reads any.
    chmod(parent.path().c_str(), 0755);
    ASSERT_EQ(0, chown(dir.c_str(), 65534, 65534));
  }
  Child child(Helper({"search-after-chmod", dir}));
  EXPECT_EQ(std::to_string(NO_ERROR), child.ReadLine());
  EXPECT_EQ(std::to_string(ERROR_ACCESS_DENIED), child.ReadLine());
  EXPECT_EQ(0, child.Wait());
}

// A filtered search of an unchanged directory asks the filter nothing and finds the
// same names; an arrival costs one question, however many other names lie there.
class ListingCandidates : public ::testing::TestWithParam<int> {};

TEST_P(ListingCandidates, UnchangedDirectoryCostsNoNameAndAnArrivalOne) {
  TempDir dir;
  for (int i = 0; i < GetParam(); i++) {
    char name[32];
    std::snprintf(name, sizeof name, "/NOISE%06d.TXT", i);
    close(open((dir.path() + name).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  WriteFile(dir / "A.MO0", "x");
  mkdir((dir / "SUB.MO0").c_str(), 0755);
  ASSERT_EQ(Names{"A.MO0"}, Search(dir.path(), CountingFilter));

  g_cFiltered = 0;
  EXPECT_EQ(Names{"A.MO0"}, Search(dir.path(), CountingFilter));
  EXPECT_EQ(0, g_cFiltered.load());

  WriteFile(dir / "B.TU0", "x");
  WriteFile(dir / "MORE.TXT", "x");
  EXPECT_EQ((Names{"A.MO0", "B.TU0"}), Search(dir.path(), CountingFilter));
  EXPECT_EQ(2, g_cFiltered.load());
  EXPECT_EQ(static_cast<size_t>(GetParam()) + 3, Search(dir.path()).size())
      << "an unfiltered search still finds every name";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ListingCandidates, ::testing::Values(10, 100000),
                         [](const auto& info) {
                           return info.param > 1000 ? std::string("Large") : std::string("Small");
                         });
