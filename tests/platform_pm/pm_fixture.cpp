/*
 * Gives each test an anchor block, a queue and two window classes, and takes the queue and anchor
 * block down again. A message to a recording client is added to a shared list, then offered to the
 * test's own answer, and goes to the default procedure if that gives none. The list and the answer
 * are static and outlive a fixture object, so SetUp resets them.
 */
#include "pm_fixture.h"

#include <cstdlib>

std::vector<Seen> PmTest::seen;
std::function<std::optional<MRESULT>(HWND, ULONG, MPARAM, MPARAM)> PmTest::answer;

namespace {

constexpr PCSZ kRecorder = "Recorder";
constexpr PCSZ kSentinel = "Sentinel";

bool draining = false;

// Painted only when the queue is empty: ends the loop of RunUntilIdle.
MRESULT sentinel_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Cleared before posting, so one request to drain posts one WM_QUIT; a paint at another time
  // takes the default path.
  if (msg == WM_PAINT && draining) {
    draining = false;
    WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace

MRESULT PmTest::RecorderProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  seen.push_back({hwnd, msg, mp1, mp2});
  if (answer)
    if (auto r = answer(hwnd, msg, mp1, mp2)) return *r;
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void PmTest::SetUp() {
  unsetenv("DISPLAY");
  seen.clear();
  answer = nullptr;
  hab = WinInitialize(0);
  hmq = WinCreateMsgQueue(hab, 0);
  ASSERT_NE(hmq, 0u);
  WinRegisterClass(hab, kRecorder, RecorderProc, 0, 0);
  WinRegisterClass(hab, kSentinel, sentinel_proc, 0, 0);
  ULONG fcf = FCF_TITLEBAR;
  HWND client = 0;
  sentinel = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, kSentinel, "", 0, 0, 0, &client);
  // The class procedure runs in the client, so RunUntilIdle must invalidate that window and not
  // the frame returned above.
  sentinel = client;
}

void PmTest::TearDown() {
  answer = nullptr;
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

HWND PmTest::CreateFrame(HWND* client) {
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_SHELLPOSITION;
  return WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, kRecorder, "Test", 0, 0, 1, client);
}

void PmTest::RunUntilIdle() {
  draining = true;
  WinInvalidateRect(sentinel, nullptr, FALSE);
  QMSG qmsg;
  while (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
}

std::vector<ULONG> PmTest::SeenBy(HWND hwnd) const {
  std::vector<ULONG> out;
  for (const Seen& s : seen)
    if (s.hwnd == hwnd) out.push_back(s.msg);
  return out;
}
