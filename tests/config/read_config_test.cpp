// JOV.CFG files against the message boxes they produce and the state they leave.
// The boxes are read as the text presentation shows them: one line each on stderr,
// control characters written as C escapes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/state.h"
#include "spine_test_support.h"

namespace {

// BoxCaptions expects this title at the start of each captured line and strips it, so the cases
// list captions alone.
const char szBoxText[] = "Configuration File Error: ";

// One file content and what ReadConfig must make of it. The cases fill the fields by position, so
// a new field belongs at the end; those left out keep null or 0. For the two paths null means that
// the keyword was not taken, while "" means that it stood without a value.
struct ConfigCase {
  const char* pszName;
  std::string content;
  std::vector<std::string> boxes;  // captions, in the order shown
  std::vector<std::string> inbound;
  const char* pszHold = nullptr;
  const char* pszMailProc = nullptr;
  ULONG fMailUseNameList = 0;
  ULONG fInvisible = 0;
  ULONG fNoAlarm = 0;
  ULONG fNoPause = 0;
};

// The 80-character message buffer keeps 79 characters.
std::string Cut79(const std::string& s) {
  // Shorter text passes unchanged. With a keyword of 100 K the result is the opening quote and 78
  // K, and the closing quote and the rest of the sentence are lost.
  return s.substr(0, 79);
}

// The keyword is given as stderr shows it, with a tab already written as \t. The fixed text takes
// 38 characters, so a keyword of 46 makes 84 and loses the last five.
std::string InvalidKeyword(const std::string& keyword) {
  return Cut79("\"" + keyword + "\" is an invalid configuration keyword");
}

// A message about a path names it whole.
std::string NotFound(const std::string& path) {
  return "Unable to locate \"" + path + "\"";
}

// The three names are those that SetUp creates, so these lines alone pass the path checks and a
// case can add one deviation to them.
const std::string kGood = "Inbound in\nHold hold\nMailProc toss.sh\n";
// An absent entry gives one box each, in this order. MailUseNameList does away with the second
// one, as the case CommentsEmptyLinesAndFlags shows.
const std::vector<std::string> kEmptyConfigBoxes = {"Inbound area not specified",
                                                    "Holding area and CreateNameList not specified",
                                                    "MailProc not specified"};

// The cases show two ways to fail. An unknown keyword or a second Hold or MailProc ends the
// reading with one box: later lines are not taken, the path checks do not run, and what was read
// before stays in the state. A file read to its end has its paths checked together, with one box
// for each failure: the inbound areas in file order, then Hold, then MailProc.
std::vector<ConfigCase> Cases() {
  // The length cases turn on 254 characters to a line. "NoAlarm " and 246 x make exactly 254 and
  // stay one line. "Inbound " and 292 y make 300: the first 254 give an inbound path of 246 y, and
  // the other 46 y are read as a line of their own and refused as a keyword.
  return {
      {"Accepted", kGood, {}, {"in"}, "hold", "toss.sh"},
      {"CrLfCaseAndSeparators",
       "inbound in/\r\nHOLD   hold\\\r\nmAiLpRoC toss.sh\r\n",
       {},
       {"in"},
       "hold",
       "toss.sh"},
      {"BackslashPathsDuplicatesAndLastLineWithoutLineEnd",
       "Inbound in\\sub\\\nInbound in\nInbound in\nHold hold\nMailProc toss.sh",
       {},
       {"in/sub", "in", "in"},
       "hold",
       "toss.sh"},
      {"CtrlZAsLastByteAndCtrlZLine",
       "\x1A\nInbound in\nHold hold\nMailProc toss.sh\x1A",
       {},
       {"in"},
       "hold",
       "toss.sh"},
      {"CtrlZBeforeTheLastByteIsText",
       "Inbound in\nHold hold\nMailProc toss.sh\x1A\x1A",
       {NotFound("toss.sh\\x1a")},
       {"in"},
       "hold",
       "toss.sh\x1A"},
      {"CommentsEmptyLinesAndFlags",
       "; comment\n\n;Inbound nope\nInbound in\nMailUseNameList\nInvisible yes\nNoAlarm No\n"
       "MailProc toss.sh\n",
       {},
       {"in"},
       nullptr,
       "toss.sh",
       1,
       1,
       1},
      {"KeywordWithTab",
       "NoAlarm\nInbound\tin\nHold hold\n",
       {InvalidKeyword("Inbound\\tin")},
       {},
       nullptr,
       nullptr,
       0,
       0,
       1},
      {"NoPauseOnALineOfItsOwnWhateverItsCaseAndValue",
       "nopause\nNOPAUSE no\n" + kGood,
       {},
       {"in"},
       "hold",
       "toss.sh",
       0,
       0,
       0,
       1},
      {"MisspeltNoPauseIsRefused",
       "Inbound in\nNoPuase\nHold hold\n",
       {InvalidKeyword("NoPuase")},
       {"in"}},
      {"NoPauseAsPartOfALongerWordIsRefused",
       "NoPauses\n" + kGood,
       {InvalidKeyword("NoPauses")},
       {}},
      {"IndentedComment", "Inbound in\n ; indented\nHold hold\n", {InvalidKeyword("")}, {"in"}},
      {"NoAbbreviationsOrLongerWords", "Inbounds in\n", {InvalidKeyword("Inbounds")}, {}},
      {"SecondHoldStopsReading",
       "Hold hold\nHold hold\nInbound in\n",
       {"Multiple mail holding areas specified"},
       {},
       "hold"},
      {"SecondMailProcStopsReading",
       "MailProc toss.sh\nMailProc toss.sh\nNoAlarm\n",
       {"Mulitple mail processors specified"},
       {},
       nullptr,
       "toss.sh"},
      {"HoldAloneCountsAsAHold",
       "Hold\nHold hold\n",
       {"Multiple mail holding areas specified"},
       {},
       ""},
      {"HoldAloneIsNotFound",
       "Inbound in\nHold\nMailProc toss.sh\n",
       {NotFound("")},
       {"in"},
       "",
       "toss.sh"},
      {"TrailingSpaceStaysInThePath",
       "Inbound in\nHold hold \nMailProc toss.sh\n",
       {NotFound("hold ")},
       {"in"},
       "hold ",
       "toss.sh"},
      {"EmptyFile", "", kEmptyConfigBoxes, {}},
      {"OnlyCommentsAndEmptyLines", ";x\n\n\r\n", kEmptyConfigBoxes, {}},
      {"EveryFailedCheckInOrder",
       "Inbound nope1\nInbound in\nInbound nope2\nHold toss.sh\nMailProc hold\n",
       {NotFound("nope1"), NotFound("nope2"), "Hold \"toss.sh\" is not a directory",
        "MailProc \"hold\" is a directory, not a file"},
       {"nope1", "in", "nope2"},
       "toss.sh",
       "hold"},
      {"InboundThatIsAFileIsNamedAsTheInbound",
       "Inbound toss.sh\nHold hold\nMailProc toss.sh\n",
       {"Inbound \"toss.sh\" is not a directory"},
       {"toss.sh"},
       "hold",
       "toss.sh"},
      {"NoInboundStillChecksTheRest",
       "Hold nope\nMailProc nope.sh\n",
       {"Inbound area not specified", NotFound("nope"), NotFound("nope.sh")},
       {},
       "nope",
       "nope.sh"},
      {"MailProcWithArgumentsIsOneFileName",
       "Inbound in\nHold hold\nMailProc toss.sh -v\n",
       {NotFound("toss.sh -v")},
       {"in"},
       "hold",
       "toss.sh -v"},
      {"WildcardsInPathsAreLiteralCharacters",
       "Inbound i*\nHold h?ld\nMailProc tos*\n",
       {NotFound("i*"), NotFound("h?ld"), NotFound("tos*")},
       {"i*"},
       "h?ld",
       "tos*"},
      {"NameListDoesNotExcuseAMissingHold",
       "Inbound in\nMailUseNameList\nHold nope\nMailProc toss.sh\n",
       {NotFound("nope")},
       {"in"},
       "nope",
       "toss.sh",
       1},
      {"LineOf254IsOneLine",
       "NoAlarm " + std::string(246, 'x') + "\n" + kGood,
       {},
       {"in"},
       "hold",
       "toss.sh",
       0,
       0,
       1},
      {"LineOf300IsTwoLines",
       "Inbound " + std::string(292, 'y') + "\n",
       {InvalidKeyword(std::string(46, 'y'))},
       {std::string(246, 'y')}},
      {"LongKeywordIsCut",
       std::string(100, 'K') + " value\n",
       {InvalidKeyword(std::string(100, 'K'))},
       {}},
      {"LongPathIsNamedWhole",
       "Inbound in/" + std::string(100, 'p') + "\nHold hold\nMailProc toss.sh\n",
       {NotFound("in/" + std::string(100, 'p'))},
       {"in/" + std::string(100, 'p')},
       "hold",
       "toss.sh"},
  };
}

// Each line of the text counts as one box, so empty output gives an empty vector, which is what an
// accepted file expects.
std::vector<std::string> BoxCaptions(const std::string& stderrText) {
  std::vector<std::string> captions;
  std::istringstream lines(stderrText);
  std::string line;
  while (std::getline(lines, line)) {
    // Searching backwards from position 0 can match only at the start of the line. EXPECT is used
    // because ASSERT does not compile in a function that returns a value.
    EXPECT_EQ(line.rfind(szBoxText, 0), 0u) << line;
    // sizeof counts the terminating zero, so 27 - 1 skips the 26 characters of the title.
    captions.push_back(line.substr(sizeof(szBoxText) - 1));
  }
  return captions;
}

class ReadConfigTest : public testing::Test {
 protected:
  // The names are relative and land in the directory that dir_ has made current. They provide two
  // inbound directories, a holding directory and a regular file for MailProc.
  void SetUp() override {
    std::filesystem::create_directories("in/sub");
    std::filesystem::create_directory("hold");
    WriteFileBytes("toss.sh", "#!/bin/sh\nexit 0\n");
    ClearMonitorState(&state_);
    // These three are globals outside state_, so ClearMonitorState on state_ is not relied on for
    // them. TearDown leaves pInboundTail as it is, and a value from an earlier test would upset
    // the null check of a case without inbound areas.
    fNoAlarm = 0;
    pInboundTail = nullptr;
    hwndClient = NULLHANDLE;
  }

  void TearDown() override {
    // The program keeps its configuration for life; the tests give it back.
    for (InboundArea* pArea = state_.pInboundAreas; pArea;) {
      // The link is read before the node that holds it is freed.
      InboundArea* pNext = pArea->pNext;
      std::free(pArea->pszPath);
      std::free(pArea);
      pArea = pNext;
    }
    // Either path may be null when its keyword was not taken; free accepts that.
    std::free(state_.pszHold);
    std::free(state_.pszMailProc);
    fNoAlarm = 0;
  }

  // Runs ReadConfig and returns the captions of the boxes it showed.
  std::vector<std::string> Read(const char* pszFileName, int* piResult) {
    // The capture must begin before ReadConfig and is ended by GetCapturedStderr, so each call
    // sees only its own boxes.
    testing::internal::CaptureStderr();
    *piResult = ReadConfig(&state_, pszFileName);
    return BoxCaptions(testing::internal::GetCapturedStderr());
  }

  // Constructed before SetUp runs and destroyed after TearDown, so the files of a test exist only
  // in its own directory.
  TempWorkDir dir_;
  MonitorState state_;
};

// The parameter comes from WithParamInterface because ReadConfigTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class ReadConfigFileTest : public ReadConfigTest, public testing::WithParamInterface<ConfigCase> {};

TEST_P(ReadConfigFileTest, ShowsTheBoxesAndLeavesTheState) {
  const ConfigCase& c = GetParam();
  WriteFileBytes("JOV.CFG", c.content);

  int iResult = 0;
  EXPECT_EQ(Read("JOV.CFG", &iResult), c.boxes);

  // A single box is enough for -1, even when all the lines could be read.
  EXPECT_EQ(iResult, c.boxes.empty() ? 0 : -1);
  // SetUp left NULLHANDLE here, so this value was set during the read, also in the cases that
  // fail.
  EXPECT_EQ(hwndClient, HWND_DESKTOP);
  std::vector<std::string> inbound;
  for (InboundArea* pArea = state_.pInboundAreas; pArea; pArea = pArea->pNext)
    inbound.push_back(pArea->pszPath);
  // Compared as a list: file order counts, and an area named twice must appear twice.
  EXPECT_EQ(inbound, c.inbound);
  EXPECT_EQ(pInboundTail == nullptr, c.inbound.empty());
  // EXPECT_STREQ takes null as equal only to null, so an absent Hold and an empty one are told
  // apart.
  EXPECT_STREQ(state_.pszHold, c.pszHold);
  EXPECT_STREQ(state_.pszMailProc, c.pszMailProc);
  EXPECT_EQ(state_.fMailUseNameList, c.fMailUseNameList);
  EXPECT_EQ(state_.fInvisible, c.fInvisible);
  EXPECT_EQ(fNoAlarm, c.fNoAlarm);
  EXPECT_EQ(state_.fNoPause, c.fNoPause);
  EXPECT_EQ(state_.ulSessionType, 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadConfigFileTest, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The directory is new and holds no OTHER.CFG. The caption still says JOV.CFG because the message
// does not use the name passed in.
TEST_F(ReadConfigTest, MissingFileIsReportedAsJovCfgWhateverTheName) {
  int iResult = 0;
  EXPECT_EQ(Read("OTHER.CFG", &iResult),
            std::vector<std::string>{"Error Opening Config File JOV.CFG"});
  EXPECT_EQ(iResult, -1);
}

// A way to put something other than a readable regular file under the configuration's name.
struct NotAFileCase {
  const char* pszName;
  void (*pfnMake)();  // makes JOV.CFG in the current directory
};

class ReadConfigNotAFileTest : public ReadConfigTest,
                               public testing::WithParamInterface<NotAFileCase> {};

TEST_P(ReadConfigNotAFileTest, IsRefusedAsAFileThatCannotBeOpened) {
  GetParam().pfnMake();
  int iResult = 0;
  EXPECT_EQ(Read("JOV.CFG", &iResult),
            std::vector<std::string>{"Error Opening Config File JOV.CFG"});
  EXPECT_EQ(iResult, -1);
  // Refusal comes before any line is taken, so the list stays empty.
  EXPECT_EQ(state_.pInboundAreas, nullptr);
}

// Plain reading would treat these differently: a fifo without a writer can block the open,
// /dev/zero has no end, and /dev/null looks like an empty file, which would give the three boxes
// of kEmptyConfigBoxes. All must end in the same single box.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ReadConfigNotAFileTest,
    testing::Values(NotAFileCase{"Directory", [] { std::filesystem::create_directory("JOV.CFG"); }},
                    NotAFileCase{"Fifo", [] { ASSERT_EQ(mkfifo("JOV.CFG", 0644), 0); }},
                    NotAFileCase{"LinkToDevZero",
                                 [] { std::filesystem::create_symlink("/dev/zero", "JOV.CFG"); }},
                    NotAFileCase{"LinkToCharacterDevice",
                                 [] { std::filesystem::create_symlink("/dev/null", "JOV.CFG"); }},
                    NotAFileCase{
                        "DanglingLink",
                        [] { std::filesystem::create_symlink("nowhere.cfg", "JOV.CFG"); }}),
    [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
