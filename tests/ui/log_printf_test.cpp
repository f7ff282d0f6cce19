// LogPrintf through the real client window and list box.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "main_window_fixture.h"
#include "ui/activity_log.h"

namespace {

const std::regex kTimestamp(
    "\\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d\\d:\\d\\d:\\d\\d ");

// The line's message after its 15-character timestamp and blank.
std::string Message(const std::string& line) {
  // match_continuous ties the match to the start of the line; without it a timestamp further on
  // would pass too.
  EXPECT_TRUE(std::regex_search(line, kTimestamp, std::regex_constants::match_continuous)) << line;
  // "16 Dec 14:03:07 " is 16 characters. A shorter line gives an empty message, since substr
  // throws for a start beyond the end.
  return line.size() >= 16 ? line.substr(16) : "";
}

using LogPrintfTest = MainWindowTest;

TEST_F(LogPrintfTest, LineReachesTheListInItsColour) {
  EXPECT_TRUE(LogPrintf(hwndLogList, CLR_DARKGREEN, "Starting %s", "toss.sh"));
  EXPECT_TRUE(LogPrintf(hwndLogList, 0, "no colour"));
  EXPECT_TRUE(
      LogPrintf(hwndLogList, CLR_RED, "Scanner - Unable to obtain mail file lock, RC=%d\n", 6));
  // LogPrintf only posts its line; the list gets it when the main thread dispatches the message,
  // so nothing can be read before this.
  PumpUntilLines(3);

  EXPECT_EQ(Message(LineText(0)), "Starting toss.sh");
  EXPECT_EQ(LineColor(0), CLR_DARKGREEN);
  EXPECT_EQ(Message(LineText(1)), "no colour");
  EXPECT_EQ(LineColor(1), CLR_DEFAULT);
  EXPECT_EQ(Message(LineText(2)), "Scanner - Unable to obtain mail file lock, RC=6\n");
  EXPECT_EQ(LineColor(2), CLR_RED);
}

TEST_F(LogPrintfTest, PathOf4000CharactersKeepsTheWholeLine) {
  // The directory is 12 characters long, so the path has exactly 4000. With the 8 characters
  // before it and the 13 after it the message has 4021.
  std::string path = "/srv/ftn/in/" + std::string(4000 - 12, 'p');
  LogPrintf(hwndLogList, CLR_RED, "Copy of %s failed, RC=%d", path.c_str(), 5);
  PumpUntilLines(1);

  EXPECT_EQ(Message(LineText(0)), "Copy of " + path + " failed, RC=5");
}

// Longer than any path the layer takes: the middle goes, the end stays.
TEST_F(LogPrintfTest, LongerMessageLosesItsMiddleNotItsEnd) {
  // The path alone is twice the limit, so the message is too long whatever CCHMAXPATH is.
  std::string path = "/srv/ftn/in/" + std::string(2 * CCHMAXLOGMESSAGE, 'p');
  LogPrintf(hwndLogList, CLR_RED, "Copy of %s failed, RC=%d", path.c_str(), 5);
  PumpUntilLines(1);

  std::string message = Message(LineText(0));
  // The dots count towards the limit: the shortened message fills it exactly.
  EXPECT_EQ(message.size(), static_cast<size_t>(CCHMAXLOGMESSAGE));
  EXPECT_EQ(message.rfind("Copy of /srv/ftn/in/ppp", 0), 0u) << message.substr(0, 40);
  EXPECT_NE(message.find("ppp...ppp"), std::string::npos);
  // " failed, RC=5" is 13 characters; four of the path's last ones make it 17.
  EXPECT_EQ(message.substr(message.size() - 17), "pppp failed, RC=5");
}

TEST_F(LogPrintfTest, LineBeforeTheMainWindowIsLost) {
  HWND hwndRealClient = hwndClient;
  hwndClient = HWND_DESKTOP;
  EXPECT_FALSE(LogPrintf(hwndLogList, CLR_RED, "lost"));
  hwndClient = NULLHANDLE;
  EXPECT_FALSE(LogPrintf(hwndLogList, CLR_BLACK, "lost too"));
  hwndClient = hwndRealClient;

  LogPrintf(hwndLogList, CLR_BLACK, "Ready");
  PumpUntilLines(1);
  EXPECT_EQ(Message(LineText(0)), "Ready");
}

TEST_F(LogPrintfTest, LinesOfAWorkerThreadKeepTheirOrder) {
  std::thread worker([] {
    for (int i = 0; i < 50; i++) LogPrintf(hwndLogList, CLR_BLACK, "Moved %d", i);
  });
  // The pump runs while the worker may still be posting and returns only with all 50 lines in the
  // list, so the join comes after it. A lost line would leave it waiting.
  PumpUntilLines(50);
  worker.join();

  for (int i = 0; i < 50; i++) EXPECT_EQ(Message(LineText(i)), "Moved " + std::to_string(i));
}

}  // namespace
