// The text presentation, byte for byte: list box lines on standard output, message
// boxes on standard error, colours and the bell on a terminal. Each scenario runs in
// a child process whose output goes to files or to a pseudo-terminal.
#include "platform/pm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr ULONG WM_LOGLINE = WM_USER + 1;
HWND list_box = 0;

struct Line {
  LONG colour;  // 0: no handle, the list box draws the item itself
  const char* text;
};

void add_line(const Line* line) {
  LONG i =
      LONGFROMMR(WinSendMsg(list_box, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(line->text)));
  WinSendMsg(list_box, LM_SETITEMHANDLE, MPFROMSHORT(i), MPFROMLONG(line->colour));
  WinSendMsg(list_box, LM_SETTOPINDEX, MPFROMSHORT(i), MPVOID);
  WinInvalidateRect(list_box, nullptr, FALSE);
}

// Draws each line in its colour, as the activity log does.
MRESULT log_client(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_LOGLINE:
      add_line(static_cast<const Line*>(PVOIDFROMMP(mp1)));
      return nullptr;
    case WM_DRAWITEM: {
      auto* oi = static_cast<POWNERITEM>(PVOIDFROMMP(mp2));
      if (!oi->hItem) return MRFROMLONG(FALSE);
      LONG len =
          LONGFROMMR(WinSendMsg(oi->hwnd, LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(oi->idItem), MPVOID));
      std::string text(len + 1, '\0');
      WinSendMsg(oi->hwnd, LM_QUERYITEMTEXT, MPFROM2SHORT(oi->idItem, len + 1),
                 MPFROMP(text.data()));
      WinDrawText(oi->hps, len, text.c_str(), &oi->rclItem, oi->hItem, CLR_WHITE,
                  DT_LEFT | DT_BOTTOM | DT_ERASERECT);
      return MRFROMLONG(TRUE);
    }
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// A frame with an owner-drawn list box; `before` is added while the frame is
// hidden, `after` posted once it is shown (or, with show false, while it stays
// hidden). The alarm sounds first, as it does before a red line.
void run_log(const std::vector<Line>& before, const std::vector<Line>& after, bool show = true) {
  unsetenv("DISPLAY");
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  WinAlarm(HWND_DESKTOP, WA_ERROR);
  WinRegisterClass(hab, "Log", log_client, 0, 0);
  ULONG fcf = FCF_TITLEBAR | FCF_SHELLPOSITION;
  HWND client;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Log", "Log", 0, 0, 1, &client);
  list_box = WinCreateWindow(client, WC_LISTBOX, "", WS_VISIBLE | LS_OWNERDRAW | LS_HORZSCROLL, 0,
                             2, 300, 100, client, HWND_BOTTOM, 3, nullptr, nullptr);
  for (const Line& line : before) add_line(&line);
  if (show) {
    (void)!write(STDOUT_FILENO, "shown\n", 6);
    WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW);
  }
  for (const Line& line : after) WinPostMsg(client, WM_LOGLINE, MPFROMP(&line), MPVOID);
  WinPostMsg(client, WM_CLOSE, MPVOID, MPVOID);
  QMSG qmsg;
  while (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
  WinDestroyWindow(frame);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, n);
  return out;
}

struct Output {
  std::string out, err;
};

// Standard output and error of `scenario` run in a child, as files.
template <typename F>
Output run_to_files(F scenario) {
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    scenario();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Output o{read_all(fileno(out)), read_all(fileno(err))};
  fclose(out);
  fclose(err);
  return o;
}

// Everything `scenario` writes to its terminal.
template <typename F>
std::string run_on_terminal(F scenario) {
  int master;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    scenario();
    _exit(0);
  }
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) out.append(buffer, n);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST(TextPresentation, MessageBoxesAreOneLineOnStandardError) {
  Output o = run_to_files([] {
    unsetenv("DISPLAY");
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    ULONG style = MB_OK | MB_ICONHAND;
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Configuration File Error",
                            "Error Opening Config File JOV.CFG", 0, style),
              ULONG{MBID_OK});
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Initialization error",
                  "Unable to create session notification queue, RC=332\n", 0, style);
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "tab\there", "bell\a and\n line\n", 0, style);
  });
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "Configuration File Error: Error Opening Config File JOV.CFG\n"
            "Initialization error: Unable to create session notification queue, RC=332\n"
            "tab\\there: bell\\a and\\n line\n");
}

TEST(TextPresentation, EachItemIsOneLineOnceTheFrameIsShown) {
  Output o = run_to_files([] {
    run_log({{CLR_BLACK, "one"}, {CLR_BLUE, "two"}},
            {{CLR_RED, "tab\there"},
             {CLR_DARKGREEN, "esc\x1b[2J"},
             {CLR_DEFAULT, "Scanner - Unable to obtain mail file lock, RC=32\n"},
             {0, "drawn by the list box"}});
  });
  EXPECT_EQ(o.out,
            "shown\n"
            "one\n"
            "two\n"
            "tab\\there\n"
            "esc\\x1b[2J\n"
            "Scanner - Unable to obtain mail file lock, RC=32\\n\n"
            "drawn by the list box\n");
  EXPECT_EQ(o.err, "");  // the alarm is silent off a terminal
}

// A placement that hides the frame must not silence the lines.
TEST(TextPresentation, EachItemIsOneLineWhileTheFrameStaysHidden) {
  Output o = run_to_files([] {
    run_log({{CLR_BLACK, "Ready"}}, {{CLR_BLUE, "New mail to process"}, {CLR_RED, "error"}}, false);
  });
  EXPECT_EQ(o.out, "Ready\nNew mail to process\nerror\n");
}

struct EscapeCase {
  const char* name;
  const char* text;
  const char* printed;
};

// Test lists name the case, never its bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.name;
}

class EscapedLine : public testing::TestWithParam<EscapeCase> {};

// What reaches standard output of each line: no byte that a terminal, 7-bit or 8-bit,
// could take as the start of a control sequence.
TEST_P(EscapedLine, ReachesStandardOutputWithoutControlCharacters) {
  Output o = run_to_files([] { run_log({}, {{CLR_BLACK, GetParam().text}}); });
  EXPECT_EQ(o.out, std::string("shown\n") + GetParam().printed + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    TextPresentation, EscapedLine,
    testing::Values(EscapeCase{"TabAsC", "tab\there", "tab\\there"},
                    EscapeCase{"EscapeAsHex", "esc\x1b[2J", "esc\\x1b[2J"},
                    EscapeCase{"DeleteAsHex", "del\x7f", "del\\x7f"},
                    EscapeCase{"C1ByteAsHex",
                               "csi\x9b"
                               "2J",
                               "csi\\x9b2J"},
                    EscapeCase{"C1RangeEdgesAsHex", "\x80-\x9f", "\\x80-\\x9f"},
                    EscapeCase{"C1CharacterInUtf8AsOneEscape",
                               "csi\xc2\x9b"
                               "2J nel\xc2\x85",
                               "csi\\u009b2J nel\\u0085"},
                    EscapeCase{"NoBreakSpaceUnchanged", "a\xc2\xa0z", "a\xc2\xa0z"},
                    EscapeCase{"Utf8WithC1RangeContinuationBytesUnchanged",
                               "\xe2\x80\x9cGr\xc3\xbc\xc3\x9f\x65\xe2\x80\x9d \xf0\x9f\x93\xa8",
                               "\xe2\x80\x9cGr\xc3\xbc\xc3\x9f\x65\xe2\x80\x9d \xf0\x9f\x93\xa8"},
                    EscapeCase{"CutUtf8SequenceEscapesItsC1Byte", "cut\xe2\x80", "cut\xe2\\x80"},
                    EscapeCase{"OverlongC1EscapesItsC1Bytes", "\xe0\x82\x9b", "\xe0\\x82\\x9b"},
                    EscapeCase{"Latin1LetterUnchanged", "caf\xe9", "caf\xe9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextPresentation, TerminalsSeeColoursAndTheBell) {
  std::string out = run_on_terminal([] {
    run_log({}, {{CLR_RED, "red"},
                 {CLR_DARKGREEN, "green"},
                 {CLR_BLUE, "blue"},
                 {CLR_BLACK, "black"},
                 {CLR_DEFAULT, "default"},
                 {CLR_PALEGRAY, "grey"}});
  });
  EXPECT_EQ(out,
            "\ashown\r\n"
            "\x1b[91mred\x1b[0m\r\n"
            "\x1b[32mgreen\x1b[0m\r\n"
            "\x1b[94mblue\x1b[0m\r\n"
            "black\r\n"
            "default\r\n"
            "\x1b[37mgrey\x1b[0m\r\n");
}

}  // namespace
