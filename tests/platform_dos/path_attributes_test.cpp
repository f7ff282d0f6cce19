// DosQueryPathAttributes: the entry a path names as written, wildcards included.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/dos.h"
#include "support.h"

namespace {

// Builds the same small directory afresh for each row and asks for the attributes of one path in
// it, comparing the return code and, on success, the attribute value. The rows set names with
// wildcard characters beside entries those wildcards would match, so a lookup that expanded them
// would give a different answer.
struct PathCase {
  const char* pszName;
  const char* pszPath;  // inside a directory holding "in" and "in*" (directories),
                        // "toss.sh" (a file), "link" (to "in") and "pipe" (a FIFO)
  APIRET rc;
  ULONG flAttributes;  // when found
};

class PathAttributesTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathAttributesTest, NamesTheEntryAsWritten) {
  TempDir dir;
  mkdir((dir / "in").c_str(), 0755);
  mkdir((dir / "in*").c_str(), 0755);
  WriteFile(dir / "toss.sh", "#!/bin/sh\n");
  // The target is relative to the link's own directory, so it leads to "in" wherever the temporary
  // directory lies.
  ASSERT_EQ(symlink("in", (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);

  // A start value that no row expects: a call that reported success without storing anything would
  // fail the comparison below.
  ULONG flAttributes = 0xFFFF;
  EXPECT_EQ(DosQueryPathAttributes((dir / GetParam().pszPath).c_str(), &flAttributes),
            GetParam().rc);
  if (GetParam().rc == NO_ERROR) {
    EXPECT_EQ(flAttributes, GetParam().flAttributes);
  }
}

// As patterns, "tos*" would match "toss.sh" and "i?" would match "in", so not found shows that
// neither is expanded. The 0 in the failing rows is a filler that is not compared.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathAttributesTest,
    testing::Values(PathCase{"Directory", "in", NO_ERROR, FILE_DIRECTORY},
                    PathCase{"DirectoryNamedWithAStar", "in*", NO_ERROR, FILE_DIRECTORY},
                    PathCase{"StarMatchesNothing", "tos*", ERROR_FILE_NOT_FOUND, 0},
                    PathCase{"QuestionMarkMatchesNothing", "i?", ERROR_FILE_NOT_FOUND, 0},
                    PathCase{"File", "toss.sh", NO_ERROR, FILE_ARCHIVED},
                    PathCase{"LinkIsFollowed", "link", NO_ERROR, FILE_DIRECTORY},
                    PathCase{"PipeIsNotFound", "pipe", ERROR_FILE_NOT_FOUND, 0},
                    PathCase{"MissingDirectory", "nope/toss.sh", ERROR_PATH_NOT_FOUND, 0}),
    [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
