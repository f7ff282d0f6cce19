/*
 * Runs FormatLogTimestamp once for each month and compares the text with a fixed English one, so a
 * month name taken from the locale or a field without its leading zero shows up.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/log_timestamp.h"

TEST(LogTimestampTest, EnglishMonthsAndTwoDigitFields) {
  static const char* const apszExpected[12] = {
      "01 Jan 00:00:00", "09 Feb 09:08:07", "31 Mar 23:59:59", "16 Apr 14:03:07",
      "05 May 12:00:00", "30 Jun 01:02:03", "04 Jul 04:04:04", "15 Aug 15:15:15",
      "29 Sep 19:09:29", "10 Oct 10:10:10", "11 Nov 11:11:11", "16 Dec 14:03:07"};
  // Each row holds day, hour, minute and second, and its index is the month: row 1, {9, 9, 8, 7},
  // must give "09 Feb 09:08:07". The two tables have to stay in step.
  static const int aiFields[12][4] = {{1, 0, 0, 0},     {9, 9, 8, 7},     {31, 23, 59, 59},
                                      {16, 14, 3, 7},   {5, 12, 0, 0},    {30, 1, 2, 3},
                                      {4, 4, 4, 4},     {15, 15, 15, 15}, {29, 19, 9, 29},
                                      {10, 10, 10, 10}, {11, 11, 11, 11}, {16, 14, 3, 7}};
  for (int iMonth = 0; iMonth < 12; iMonth++) {
    std::tm tm = {};
    tm.tm_mon = iMonth;
    tm.tm_mday = aiFields[iMonth][0];
    tm.tm_hour = aiFields[iMonth][1];
    tm.tm_min = aiFields[iMonth][2];
    tm.tm_sec = aiFields[iMonth][3];
    char szTime[32];
    FormatLogTimestamp(&tm, szTime, sizeof(szTime));
    EXPECT_STREQ(szTime, apszExpected[iMonth]);
    EXPECT_EQ(std::string(szTime).size(), 15u);
  }
}
