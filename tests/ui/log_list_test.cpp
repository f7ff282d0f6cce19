// AddLogLine against a real list box: the list never holds more than 500 lines.
#include <gtest/gtest.h>

#include <string>

#include "main_window_fixture.h"
#include "ui/activity_log.h"

namespace {

struct TrimCase {
  int cAdded;
  int iFirstLine;  // number of the oldest line left, counting from 1
  int cLeft;
};

class LogListTrimTest : public MainWindowTest, public testing::WithParamInterface<TrimCase> {};

TEST_P(LogListTrimTest, KeepsTheNewestLines) {
  for (int i = 1; i <= GetParam().cAdded; i++)
    AddLogLine(hwndLogList, CLR_BLACK, ("line " + std::to_string(i)).c_str(), nullptr);

  EXPECT_EQ(LineCount(), GetParam().cLeft);
  EXPECT_EQ(LineText(0), "line " + std::to_string(GetParam().iFirstLine));
  EXPECT_EQ(LineText(GetParam().cLeft - 1), "line " + std::to_string(GetParam().cAdded));
  EXPECT_EQ(LineColor(GetParam().cLeft - 1), CLR_BLACK);
}

// A full list removes two lines for a new one: the first test sees the new index,
// later ones the count left. So the list swings between 499 and 500 lines.
INSTANTIATE_TEST_SUITE_P(Lines, LogListTrimTest,
                         testing::Values(TrimCase{500, 1, 500}, TrimCase{501, 3, 499},
                                         TrimCase{502, 3, 500}, TrimCase{503, 5, 499}),
                         [](const auto& info) {
                           return "Add" + std::to_string(info.param.cAdded) + "Lines";
                         });

using LogListTest = MainWindowTest;

TEST_F(LogListTest, ColourZeroIsStoredAsDefault) {
  AddLogLine(hwndLogList, 0, "plain", nullptr);
  AddLogLine(hwndLogList, CLR_BLUE, "New mail to process", nullptr);
  EXPECT_EQ(LineColor(0), CLR_DEFAULT);
  EXPECT_EQ(LineColor(1), CLR_BLUE);
}

}  // namespace
