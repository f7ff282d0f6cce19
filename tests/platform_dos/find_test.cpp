// Directory search against a directory that holds one of every kind of entry.
#include "platform/dos.h"
#include "tests/platform_dos/support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>

namespace {

// Runs DosFindFirst, DosFindNext and DosFindClose over real files and compares names, attributes,
// return codes and handle states with fixed expectations. The fixture lays out the entries anew
// for each test, and its Find helper drives a whole search on the system handle, from the first
// call to the close. Tests that look at single fields or at the handles make the calls themselves
// and close what they opened. The tests on DosFindAtLevel run once for each information level.
// Since Find works on HDIR_SYSTEM, calling it ends a search still open on that handle.
std::string BaseNameOf(const std::string& path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back.
  return path.substr(path.rfind('/') + 1);
}

class DosFind : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"0000FFFF.MO0", "0000ffff.tu1", "readme.txt", "noext", ".hidden.MO0"})
      WriteFile(dir_ / name, "mail");
    // The directory, the pipe and the socket carry .MO extensions on purpose: "*.MO?" matches
    // their names, so only their type can keep them out of a result.
    mkdir((dir_ / "sub.MO1").c_str(), 0755);
    mkfifo((dir_ / "pipe.MO2").c_str(), 0644);
    socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed struct and the length of one less than the array keep the path terminated.
    strncpy(addr.sun_path, (dir_ / "sock.MO3").c_str(), sizeof addr.sun_path - 1);
    // It is bind that creates the entry sock.MO3, so the socket must stay bound to a path inside
    // dir_.
    ASSERT_EQ(0, bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    // A relative target is resolved from the link's own directory, so this link reaches readme.txt
    // whatever the working directory is.
    ASSERT_EQ(0, symlink("readme.txt", (dir_ / "link.MO4").c_str()));
    ASSERT_EQ(0, symlink("nowhere", (dir_ / "dead.MO5").c_str()));
    ASSERT_EQ(0, symlink("sub.MO1", (dir_ / "dirlink").c_str()));
  }
  void TearDown() override { close(socket_); }

  // Every name that one search returns, sorted, and the first call's result.
  static std::vector<std::string> Find(const std::string& wanted, ULONG attr,
                                       APIRET* first = nullptr, ULONG level = FIL_STANDARD) {
    FILEFINDBUF3 buf;
    ULONG count = 1;
    HDIR hdir = HDIR_SYSTEM;
    std::vector<std::string> names;
    APIRET rc = DosFindFirst(wanted.c_str(), &hdir, attr, &buf, sizeof buf, &count, level);
    if (first) *first = rc;
    // Each successful call delivers one entry, so names stays empty exactly when the first call
    // failed.
    while (rc == NO_ERROR) {
      EXPECT_EQ(1u, count);
      EXPECT_EQ(strlen(buf.achName), buf.cchName);
      names.push_back(buf.achName);
      rc = DosFindNext(hdir, &buf, sizeof buf, &count);
    }
    // A search that opened must run out with ERROR_NO_MORE_FILES and still be open for the close.
    // After a failed first call there is no search to close.
    if (!names.empty()) {
      EXPECT_EQ(ERROR_NO_MORE_FILES, rc);
      EXPECT_EQ(NO_ERROR, DosFindClose(hdir));
    }
    // Directory order is not fixed. The sort is by byte value, so expected lists need '.' before
    // digits and upper case before lower: ".hidden.MO0", "0000FFFF.MO0", "0000ffff.tu1".
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  int socket_ = -1;
};

using Names = std::vector<std::string>;
// The must-have bit narrows the result to directories: "readme.txt" searched with kDirs finds
// nothing, while FILE_DIRECTORY by itself is not tested here.
const ULONG kDirs = MUST_HAVE_DIRECTORY | FILE_DIRECTORY | FILE_ARCHIVED;

// Both information levels find the same entries; FIL_NAMEONLY only leaves out details.
class DosFindAtLevel : public DosFind, public ::testing::WithParamInterface<ULONG> {};

INSTANTIATE_TEST_SUITE_P(Levels, DosFindAtLevel, ::testing::Values(FIL_STANDARD, FIL_NAMEONLY),
                         [](const ::testing::TestParamInfo<ULONG>& info) {
                           return info.param == FIL_STANDARD ? "Standard" : "NameOnly";
                         });

TEST_P(DosFindAtLevel, PatternsAndAttributes) {
  // link.MO4 belongs here because a link counts as what it points to, a regular file; dirlink
  // counts as a directory for the same reason, and dead.MO5 as nothing.
  const Names files = {"0000FFFF.MO0", "0000ffff.tu1", "link.MO4", "noext", "readme.txt"};
  struct Case {
    // Wildcards ignore case, so "*.mo?" finds 0000FFFF.MO0. A name without a dot has an empty
    // extension, so both "*." and "noext.*" find noext.
    const char* pattern;
    ULONG attr;
    Names expected;
  } cases[] = {
      {"*.*", FILE_NORMAL, files},
      {"*", FILE_NORMAL, files},
      {"*.MO?", FILE_NORMAL, {"0000FFFF.MO0", "link.MO4"}},
      {"*.mo?", FILE_NORMAL, {"0000FFFF.MO0", "link.MO4"}},
      {"0000????.*", FILE_NORMAL, {"0000FFFF.MO0", "0000ffff.tu1"}},
      {"*.", FILE_NORMAL, {"noext"}},
      {"noext.*", FILE_NORMAL, {"noext"}},
      {"readme.txt", FILE_NORMAL, {"readme.txt"}},
      {"README.TXT", FILE_NORMAL, {}},  // a name without wildcards is looked up as it stands
      {"*.*",
       FILE_HIDDEN,
       {".hidden.MO0", "0000FFFF.MO0", "0000ffff.tu1", "link.MO4", "noext", "readme.txt"}},
      {"*.*", kDirs, {"dirlink", "sub.MO1"}},
      {"sub.MO1", kDirs, {"sub.MO1"}},
      {"sub.MO1", FILE_NORMAL, {}},
      {"readme.txt", kDirs, {}},
      {"pipe.MO2", FILE_NORMAL, {}},
      {"sock.MO3", FILE_NORMAL, {}},
      {"dead.MO5", FILE_NORMAL, {}},
      {"*.MO5", FILE_NORMAL, {}},
      {"*.*", MUST_HAVE_READONLY | FILE_READONLY, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " attributes " + std::to_string(c.attr));
    APIRET first;
    EXPECT_EQ(c.expected, Find(dir_ / c.pattern, c.attr, &first, GetParam()));
    // The directory exists in each case, so an empty result has to be reported as no more files,
    // not as a missing path.
    EXPECT_EQ(c.expected.empty() ? ERROR_NO_MORE_FILES : NO_ERROR, first);
  }
}

TEST_P(DosFindAtLevel, ReadOnlyEntriesWhenAsked) {
  ASSERT_EQ(0, chmod((dir_ / "readme.txt").c_str(), 0444));
  ASSERT_EQ(0, chmod((dir_ / "sub.MO1").c_str(), 0555));
  const ULONG readOnly = MUST_HAVE_READONLY | FILE_READONLY;
  // The links appear although only their targets were changed, since the attributes are the
  // target's. Without the directory bits sub.MO1 stays out, read-only or not.
  EXPECT_EQ((Names{"link.MO4", "readme.txt"}), Find(dir_ / "*.*", readOnly, nullptr, GetParam()));
  EXPECT_EQ((Names{"dirlink", "sub.MO1"}),
            Find(dir_ / "*.*", readOnly | kDirs, nullptr, GetParam()));
  EXPECT_EQ(Names{"readme.txt"}, Find(dir_ / "readme.txt", readOnly, nullptr, GetParam()));
}

TEST_F(DosFind, NameOnlyEntryHasNameAndAttributesOnly) {
  // A size other than zero makes the later check of cbFile mean something: 0 can then only be a
  // detail left out.
  WriteFile(dir_ / "0000FFFF.MO0", std::string(1234, 'x'));
  ASSERT_EQ(0, chmod((dir_ / "0000FFFF.MO0").c_str(), 0444));
  // One pattern goes through the wildcard match and the other through the lookup of an exact name;
  // both must fill the entry alike.
  for (const char* pattern : {"*.MO0", "0000FFFF.MO0"}) {
    SCOPED_TRACE(pattern);
    FILEFINDBUF3 buf;
    // The filler makes sure that the zeros checked below were written by the call and were not
    // there before.
    memset(&buf, 0xA5, sizeof buf);
    ULONG count = 1;
    HDIR hdir = HDIR_SYSTEM;
    ASSERT_EQ(NO_ERROR, DosFindFirst((dir_ / pattern).c_str(), &hdir, FILE_NORMAL, &buf, sizeof buf,
                                     &count, FIL_NAMEONLY));
    EXPECT_STREQ("0000FFFF.MO0", buf.achName);
    EXPECT_EQ(12u, buf.cchName);
    EXPECT_EQ(FILE_ARCHIVED, buf.attrFile);  // read-only is told only when asked for
    EXPECT_EQ(0u, buf.cbFile);
    EXPECT_EQ(0u, buf.cbFileAlloc);
    EXPECT_EQ(0, buf.fdateLastWrite.year);
    EXPECT_EQ(0, buf.ftimeLastWrite.hours);
    EXPECT_EQ(NO_ERROR, DosFindClose(hdir));
  }
}

TEST_F(DosFind, TheDirectoryItselfAndMissingPaths) {
  APIRET rc;
  EXPECT_EQ(Names{BaseNameOf(dir_.path())}, Find(dir_.path(), kDirs, &rc));
  // Only the last component is missing here, which is an empty result; a missing or non-directory
  // parent, as in the loop below, is a path error.
  EXPECT_EQ(Names{}, Find(dir_ / "missing", kDirs, &rc));
  EXPECT_EQ(ERROR_NO_MORE_FILES, rc);
  for (const std::string& wanted :
       {dir_ / "missing/*.*", dir_ / "missing/x", dir_ / "readme.txt/x"}) {
    SCOPED_TRACE(wanted);
    Find(wanted, FILE_NORMAL, &rc);
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, rc);
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              DosFindClose(HDIR_SYSTEM));  // a failed search leaves nothing open
  }
}

// A "*" or "?" before the last component is part of a directory's name, as a node
// operator may have written it in an inbound path.
TEST_F(DosFind, WildcardsBeforeTheLastComponentAreLiteral) {
  ASSERT_EQ(0, mkdir((dir_ / "in*").c_str(), 0755));
  WriteFile(dir_ / "in*/0000ABCD.PKT", "mail");
  APIRET rc;
  EXPECT_EQ(Names{"0000ABCD.PKT"}, Find(dir_ / "in*/*.*", FILE_NORMAL, &rc));
  // As a pattern "i?*" would match the directory "in*", so the path error shows that it was taken
  // literally.
  Find(dir_ / "i?*/*.*", FILE_NORMAL, &rc);
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, rc);
}

TEST_F(DosFind, EntryDescribesTheFile) {
  WriteFile(dir_ / "0000FFFF.MO0", std::string(1234, 'x'));
  tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so month 2 is March and is expected back as 3.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 37;
  t.tm_sec = 42;
  // With -1 mktime works out daylight saving itself, so 14:37 local time comes back as 14:37.
  t.tm_isdst = -1;
  timespec times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
  // The stamp is set after the write, which would otherwise replace it with the current time.
  ASSERT_EQ(0, utimensat(AT_FDCWD, (dir_ / "0000FFFF.MO0").c_str(), times, 0));
  FILEFINDBUF3 buf;
  ULONG count = 1;
  HDIR hdir = HDIR_SYSTEM;
  ASSERT_EQ(NO_ERROR, DosFindFirst((dir_ / "*.MO0").c_str(), &hdir, FILE_NORMAL, &buf, sizeof buf,
                                   &count, FIL_STANDARD));
  EXPECT_STREQ("0000FFFF.MO0", buf.achName);
  EXPECT_EQ(1234u, buf.cbFile);
  EXPECT_EQ(FILE_ARCHIVED, buf.attrFile);
  EXPECT_EQ(5, buf.fdateLastWrite.day);
  EXPECT_EQ(3, buf.fdateLastWrite.month);
  // The year is stored as an offset from 1980, here 44.
  EXPECT_EQ(2024 - 1980, buf.fdateLastWrite.year);
  EXPECT_EQ(14, buf.ftimeLastWrite.hours);
  EXPECT_EQ(37, buf.ftimeLastWrite.minutes);
  // Seconds are kept in units of two: 42 / 2 = 21.
  EXPECT_EQ(21, buf.ftimeLastWrite.twosecs);
  EXPECT_EQ(NO_ERROR, DosFindClose(hdir));
}

TEST_F(DosFind, NewSearchOnTheSystemHandleEndsTheLastOne) {
  TempDir other;
  WriteFile(other / "only.PKT", "x");
  FILEFINDBUF3 buf;
  ULONG count = 1;
  HDIR hdir = HDIR_SYSTEM;
  ASSERT_EQ(NO_ERROR, DosFindFirst((dir_ / "*.*").c_str(), &hdir, FILE_NORMAL, &buf, sizeof buf,
                                   &count, FIL_STANDARD));
  HDIR created = HDIR_CREATE;
  ASSERT_EQ(NO_ERROR, DosFindFirst((dir_ / "*.*").c_str(), &created, FILE_NORMAL, &buf, sizeof buf,
                                   &count, FIL_STANDARD));
  EXPECT_NE(HDIR_SYSTEM, created);
  hdir = HDIR_SYSTEM;
  ASSERT_EQ(NO_ERROR, DosFindFirst((other / "*.*").c_str(), &hdir, FILE_NORMAL, &buf, sizeof buf,
                                   &count, FIL_STANDARD));
  EXPECT_STREQ("only.PKT", buf.achName);
  // The one file in other was already delivered. The first search had four names left, so any name
  // here would mean that it was still running.
  EXPECT_EQ(ERROR_NO_MORE_FILES, DosFindNext(HDIR_SYSTEM, &buf, sizeof buf, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(NO_ERROR, DosFindClose(HDIR_SYSTEM));
  // count is input as well as output, and the call that ran out set it to 0.
  count = 1;
  EXPECT_EQ(ERROR_INVALID_HANDLE, DosFindNext(HDIR_SYSTEM, &buf, sizeof buf, &count));
  // The created handle went on unaffected: four more regular files.
  int more = 0;
  while ((count = 1, DosFindNext(created, &buf, sizeof buf, &count)) == NO_ERROR) ++more;
  // Five regular files match, and DosFindFirst already delivered one of them.
  EXPECT_EQ(4, more);
  EXPECT_EQ(NO_ERROR, DosFindClose(created));
}

// A directory that has been quiet for a while may be searched from what an earlier
// search read; a change right after that search is still seen by the next one.
TEST_F(DosFind, NextSearchSeesAChangeRightAfterAQuietDirectoryWasRead) {
  // Holds the targets of the far.MO3 links, so that a target can appear without any change in the
  // searched directory itself.
  TempDir elsewhere;
  struct Case {
    const char* dir;
    std::function<void(const std::string& dir)> change;
    Names expected;
  } cases[] = {
      {"added",
       [](const std::string& d) { WriteFile(d + "/new.MO1", "x"); },
       {"new.MO1", "old.MO0"}},
      {"removed", [](const std::string& d) { unlink((d + "/old.MO0").c_str()); }, {}},
      {"renamed",
       [](const std::string& d) { rename((d + "/old.MO0").c_str(), (d + "/new.MO2").c_str()); },
       {"new.MO2"}},
      {"hidden",
       [](const std::string& d) { rename((d + "/old.MO0").c_str(), (d + "/.old.MO0").c_str()); },
       {}},
      {"replaced by a pipe",
       [](const std::string& d) {
         mkfifo((d + "/pipe").c_str(), 0644);
         // The rename puts the pipe in place of the file under the same name, so comparing names
         // alone would miss the change.
         rename((d + "/pipe").c_str(), (d + "/old.MO0").c_str());
       },
       {}},
      {"link target appears",
       [&elsewhere](const std::string& d) { WriteFile(elsewhere / BaseNameOf(d), "x"); },
       {"far.MO3", "old.MO0"}},
  };
  for (const Case& c : cases) {
    std::string dir = dir_ / c.dir;
    mkdir(dir.c_str(), 0755);
    WriteFile(dir + "/old.MO0", "mail");
    // The link is dead at first. Its target is named after the case's directory, the name
    // BaseNameOf(d) yields when the last case creates the file.
    ASSERT_EQ(0, symlink((elsewhere / c.dir).c_str(), (dir + "/far.MO3").c_str()));
  }
  // All directories are built before this point, so one wait serves every case.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // older than any stamp's lag
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    std::string dir = dir_ / c.dir;
    // This search reads the directory while it is quiet; far.MO3 is absent because its target does
    // not exist yet.
    ASSERT_EQ(Names{"old.MO0"}, Find(dir + "/*.*", FILE_NORMAL, nullptr, FIL_NAMEONLY));
    // The change must follow the search directly, as a pause here would no longer test a change
    // right after the read.
    c.change(dir);
    EXPECT_EQ(c.expected, Find(dir + "/*.*", FILE_NORMAL, nullptr, FIL_NAMEONLY));
    EXPECT_EQ(c.expected, Find(dir + "/*.*", FILE_NORMAL, nullptr, FIL_STANDARD));
  }
}

}  // namespace
