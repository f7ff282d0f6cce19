#include "mail/session_watch.h"

#include <atomic>
#include <string>

#include <gtest/gtest.h>

// The watcher never ends, so its record lives as long as the test program.
static MonitorState WatchedState;

static ULONG AwaitedSession() {
  return std::atomic_ref<ULONG>(WatchedState.idSession).load();
}

static void ReportSessionEnd(HQUEUE hq, USHORT idSession, USHORT usResult = 0) {
  SESSIONTERMINATION element = {idSession, usResult};
  ASSERT_EQ(DosWriteQueue(hq, 0, sizeof element, &element, 0), NO_ERROR);
}

TEST(SessionWatch, PostsOnlyForTheAwaitedSessionAndKeepsItsResult) {
  PTIB ptib;
  PPIB ppib;
  DosGetInfoBlocks(&ptib, &ppib);
  std::string strName = "\\QUEUES\\MAILTEST" + std::to_string(ppib->pib_ulpid);
  HQUEUE hqOwn = 0;
  ASSERT_EQ(DosCreateQueue(&hqOwn, QUE_FIFO | QUE_CONVERT_ADDRESS, strName.c_str()), NO_ERROR);
  PID pidOwner = 0;
  ASSERT_EQ(DosOpenQueue(&pidOwner, &WatchedState.hqSession, strName.c_str()), NO_ERROR);
  DosCreateEventSem(nullptr, &WatchedState.hevSessionEnded, 0, FALSE);
  std::atomic_ref<ULONG>(WatchedState.idSession).store(7);
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(&tid, SessionWatchThread, &WatchedState, CREATE_READY, 4096), NO_ERROR);

  ReportSessionEnd(hqOwn, 9, 5);
  // A foreign session's end posts nothing, however long the watcher is given.
  EXPECT_EQ(DosWaitEventSem(WatchedState.hevSessionEnded, 500), ERROR_TIMEOUT);
  EXPECT_EQ(AwaitedSession(), 7u);

  ReportSessionEnd(hqOwn, 7, 3);
  ASSERT_EQ(DosWaitEventSem(WatchedState.hevSessionEnded, 60000), NO_ERROR);
  EXPECT_EQ(AwaitedSession(), 0u);
  EXPECT_EQ(WatchedState.ulSessionResult, 3u);  // the awaited session's, not the foreign one's
  ULONG ulPostCount = 0;
  DosResetEventSem(WatchedState.hevSessionEnded, &ulPostCount);
  EXPECT_EQ(ulPostCount, 1u);

  // With nothing awaited, an element of 0 is just another foreign one.
  ReportSessionEnd(hqOwn, 0);
  EXPECT_EQ(DosWaitEventSem(WatchedState.hevSessionEnded, 500), ERROR_TIMEOUT);
}
