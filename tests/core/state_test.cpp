/*
 * Fills a MonitorState with non-zero bytes, clears it and reads the fields back, so a field that
 * ClearMonitorState passed over would show.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/state.h"

TEST(MonitorStateTest, ClearLeavesEveryFieldZero) {
  MonitorState state;
  std::memset(&state, 0x5A, sizeof(state));

  ClearMonitorState(&state);

  EXPECT_EQ(state.pInboundAreas, nullptr);
  EXPECT_EQ(state.pszHold, nullptr);
  EXPECT_EQ(state.pszMailProc, nullptr);
  EXPECT_EQ(state.pPendingFiles, nullptr);
  EXPECT_EQ(state.hmtxPending, 0u);
  EXPECT_EQ(state.hevNewMail, 0u);
  EXPECT_EQ(state.hevSessionEnded, 0u);
  EXPECT_EQ(std::atomic_ref<ULONG>(state.idSession).load(), 0u);
  EXPECT_EQ(state.hqSession, 0u);
  EXPECT_EQ(state.ulSessionType, 0u);
  EXPECT_EQ(state.fInvisible, 0u);
  EXPECT_EQ(state.fMailUseNameList, 0u);
  EXPECT_EQ(state.fNoPause, 0u);
  // Looks at the whole array, since an empty string needs only its first character to be zero.
  for (char ch : state.szQueueName) EXPECT_EQ(ch, '\0');
}
