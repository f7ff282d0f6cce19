/*
 * Runs CopyPath over a table of path strings and compares each result with the expected text. The
 * copy belongs to the caller, so the test body frees it with free.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/copy_path.h"

struct CopyPathCase {
  const char* pszName;
  const char* pszValue;
  const char* pszExpected;
};

class CopyPathTest : public testing::TestWithParam<CopyPathCase> {};

TEST_P(CopyPathTest, WritesBackslashesAsSlashesAndRemovesOneTrailingSeparator) {
  char* pszCopy = CopyPath(GetParam().pszValue);
  ASSERT_NE(pszCopy, nullptr);
  EXPECT_STREQ(pszCopy, GetParam().pszExpected);
  // The result must be a new block even when the text is unchanged, or the free below would hit a
  // string literal.
  EXPECT_NE(pszCopy, GetParam().pszValue);
  std::free(pszCopy);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CopyPathTest,
    testing::Values(CopyPathCase{"BackslashAfterDirectory", "C:\\MAIL\\IN\\", "C:/MAIL/IN"},
                    CopyPathCase{"BackslashAfterDrive", "C:\\", "C:"},
                    CopyPathCase{"DoubledBackslashKeepsOne", "C:\\MAIL\\\\", "C:/MAIL/"},
                    CopyPathCase{"SpaceAfterBackslashKeepsBoth", "C:\\MAIL\\ ", "C:/MAIL/ "},
                    CopyPathCase{"MixedSeparators", "in\\sub/deeper\\", "in/sub/deeper"},
                    CopyPathCase{"SlashAfterDirectory", "/srv/ftn/in/", "/srv/ftn/in"},
                    CopyPathCase{"DoubledSlashKeepsOne", "/srv/ftn/in//", "/srv/ftn/in/"},
                    CopyPathCase{"NoSeparatorUnchanged", "/srv/ftn/in", "/srv/ftn/in"},
                    CopyPathCase{"CommandWithArgumentUnchanged", "toss.sh -v", "toss.sh -v"},
                    CopyPathCase{"EmptyValue", "", ""}),
    [](const auto& info) { return std::string(info.param.pszName); });
