// The order in which messages reach window procedures.
#include "pm_fixture.h"

#include <thread>

namespace {

constexpr ULONG WM_ONE = WM_USER + 1, WM_TWO = WM_USER + 2, WM_THREE = WM_USER + 3;

using MessageOrder = PmTest;

TEST_F(MessageOrder, SentMessagesRunAtOncePostedOnesInPostingOrder) {
  HWND client;
  CreateFrame(&client);
  // Creating the windows may already have sent messages to the client; the lists compared below
  // must start empty.
  seen.clear();
  EXPECT_TRUE(WinPostMsg(client, WM_ONE, MPVOID, MPVOID));
  WinSendMsg(client, WM_TWO, MPVOID, MPVOID);
  // WM_ONE was posted first but still waits in the queue, since nothing has read it yet; the sent
  // WM_TWO has overtaken it.
  EXPECT_EQ(SeenBy(client), std::vector<ULONG>{WM_TWO});
  EXPECT_TRUE(WinPostMsg(client, WM_THREE, MPVOID, MPVOID));
  RunUntilIdle();
  EXPECT_EQ(SeenBy(client), (std::vector<ULONG>{WM_TWO, WM_ONE, WM_THREE}));
}

TEST_F(MessageOrder, PostsFromOtherThreadsKeepEachThreadsOrder) {
  HWND client;
  CreateFrame(&client);
  constexpr int kPerThread = 5000;
  auto poster = [client](ULONG thread) {
    for (ULONG i = 0; i < kPerThread; ++i)
      EXPECT_TRUE(WinPostMsg(client, WM_ONE, MPFROMLONG(thread), MPFROMLONG(i)));
  };
  seen.clear();
  std::thread a(poster, 0), b(poster, 1);
  // The queue is read only after both threads have ended, so it must hold all 2 * 5000 = 10000
  // messages at once.
  a.join();
  b.join();
  RunUntilIdle();
  // One counter for each thread: the two may interleave in any way, but the numbers of one thread
  // must come as 0, 1, 2 and so on. The final counts show that none was lost.
  ULONG next[2] = {0, 0};
  for (const Seen& s : seen) {
    if (s.msg != WM_ONE) continue;
    ULONG thread = LONGFROMMP(s.mp1);
    EXPECT_EQ(LONGFROMMP(s.mp2), static_cast<LONG>(next[thread]++));
  }
  EXPECT_EQ(next[0], ULONG{kPerThread});
  EXPECT_EQ(next[1], ULONG{kPerThread});
}

TEST_F(MessageOrder, InvalidAreasBecomeOnePaintAfterThePostedMessages) {
  HWND client;
  HWND frame = CreateFrame(&client);
  // Showing the frame and emptying the queue uses up the first paint, so the WM_PAINT expected
  // below can come only from the three invalidations.
  WinShowWindow(frame, TRUE);
  RunUntilIdle();
  seen.clear();
  RECTL a{0, 0, 10, 10}, b{20, 20, 40, 40};
  WinInvalidateRect(client, &a, FALSE);
  WinInvalidateRect(client, &b, FALSE);
  WinPostMsg(client, WM_ONE, MPVOID, MPVOID);
  WinInvalidateRect(client, nullptr, FALSE);
  RunUntilIdle();
  EXPECT_EQ(SeenBy(client), (std::vector<ULONG>{WM_ONE, WM_PAINT}));
}

TEST_F(MessageOrder, CloseEndsTheLoopThroughQuit) {
  HWND client;
  CreateFrame(&client);
  WinPostMsg(client, WM_CLOSE, MPVOID, MPVOID);
  // Already queued when WM_CLOSE is dispatched, so it must still be delivered before the quit ends
  // the loop. WinGetMsg returns FALSE for WM_QUIT, which is why that is found in qmsg and not in
  // got.
  WinPostMsg(client, WM_ONE, MPVOID, MPVOID);
  QMSG qmsg;
  std::vector<ULONG> got;
  while (WinGetMsg(hab, &qmsg, 0, 0, 0)) {
    got.push_back(qmsg.msg);
    WinDispatchMsg(hab, &qmsg);
  }
  EXPECT_EQ(qmsg.msg, ULONG{WM_QUIT});
  EXPECT_EQ(got, (std::vector<ULONG>{WM_CLOSE, WM_ONE}));
}

TEST_F(MessageOrder, ShowingFromAnotherThreadArrivesInPostingOrder) {
  HWND client;
  HWND frame = CreateFrame(&client);
  HWND label = WinCreateWindow(client, WC_STATIC, "Session Active", SS_TEXT, 0, 0, 140, 16, client,
                               HWND_BOTTOM, 2, nullptr, nullptr);
  WinShowWindow(frame, TRUE);
  std::vector<BOOL> visible_at;
  answer = [&](HWND, ULONG msg, MPARAM, MPARAM) -> std::optional<MRESULT> {
    if (msg == WM_ONE || msg == WM_TWO) visible_at.push_back(WinIsWindowVisible(label));
    return std::nullopt;
  };
  // Each change is followed by a marker message whose handler notes the visibility at that moment.
  // Were the changes applied at once, both markers would note FALSE, because the loop starts only
  // after the thread has ended.
  std::thread mover([&] {
    WinShowWindow(label, TRUE);
    WinPostMsg(client, WM_ONE, MPVOID, MPVOID);
    WinShowWindow(label, FALSE);
    WinPostMsg(client, WM_TWO, MPVOID, MPVOID);
  });
  mover.join();
  EXPECT_FALSE(WinIsWindowVisible(label));  // not yet: the owner has not read its queue
  RunUntilIdle();
  EXPECT_EQ(visible_at, (std::vector<BOOL>{TRUE, FALSE}));
}

TEST_F(MessageOrder, SendFromAnotherThreadRunsOnTheOwnersThread) {
  HWND client;
  CreateFrame(&client);
  const auto owner = std::this_thread::get_id();
  answer = [&](HWND hwnd, ULONG msg, MPARAM, MPARAM) -> std::optional<MRESULT> {
    if (msg != WM_ONE) return std::nullopt;
    // Ends the loop below, which would otherwise wait for ever once the send has been answered.
    WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
    return MRFROMLONG(std::this_thread::get_id() == owner ? 42 : 13);
  };
  LONG result = 0;
  // WinSendMsg returns only when the owner's loop has run the handler, so the join has to come
  // after that loop; before it, both threads would wait for each other. A result of 13 would mean
  // the handler ran on the sender's thread.
  std::thread sender([&] { result = LONGFROMMR(WinSendMsg(client, WM_ONE, MPVOID, MPVOID)); });
  QMSG qmsg;
  while (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
  sender.join();
  EXPECT_EQ(result, 42);
}

TEST(MessageQueue, PostFailsOnlyWhenTheQueueIsFull) {
  // A thread of its own gets a queue of its own, with room for two messages. NULLHANDLE posts to
  // the calling thread's queue, and as nothing reads it, the third post finds it full.
  std::thread([] {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 2);
    EXPECT_TRUE(WinPostMsg(NULLHANDLE, WM_ONE, MPVOID, MPVOID));
    EXPECT_TRUE(WinPostMsg(NULLHANDLE, WM_TWO, MPVOID, MPVOID));
    EXPECT_FALSE(WinPostMsg(NULLHANDLE, WM_THREE, MPVOID, MPVOID));
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }).join();
}

}  // namespace
