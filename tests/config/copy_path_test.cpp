#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "config/copy_path.h"

struct CopyPathCase {
  const char* pszValue;
  const char* pszExpected;
};

class CopyPathTest : public testing::TestWithParam<CopyPathCase> {};

TEST_P(CopyPathTest, WritesBackslashesAsSlashesAndRemovesOneTrailingSeparator) {
  char* pszCopy = CopyPath(GetParam().pszValue);
  ASSERT_NE(pszCopy, nullptr);
  EXPECT_STREQ(pszCopy, GetParam().pszExpected);
  EXPECT_NE(pszCopy, GetParam().pszValue);
  std::free(pszCopy);
}

INSTANTIATE_TEST_SUITE_P(Paths, CopyPathTest,
                         testing::Values(CopyPathCase{"C:\\MAIL\\IN\\", "C:/MAIL/IN"},
                                         CopyPathCase{"C:\\", "C:"},
                                         CopyPathCase{"C:\\MAIL\\\\", "C:/MAIL/"},
                                         CopyPathCase{"C:\\MAIL\\ ", "C:/MAIL/ "},
                                         CopyPathCase{"in\\sub/deeper\\", "in/sub/deeper"},
                                         CopyPathCase{"/srv/ftn/in/", "/srv/ftn/in"},
                                         CopyPathCase{"/srv/ftn/in//", "/srv/ftn/in/"},
                                         CopyPathCase{"/srv/ftn/in", "/srv/ftn/in"},
                                         CopyPathCase{"toss.sh -v", "toss.sh -v"},
                                         CopyPathCase{"", ""}));
