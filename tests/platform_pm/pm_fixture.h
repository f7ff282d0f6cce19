// A thread with an anchor block and a queue, a frame whose client records what it
// is sent, and a way to run the message loop until nothing is left to do.
#pragma once

#include "platform/pm.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

struct Seen {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1, mp2;
};

class PmTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A hidden frame with a recording client.
  HWND CreateFrame(HWND* client);
  // Dispatches every queued message and paints every invalid window.
  void RunUntilIdle();
  std::vector<ULONG> SeenBy(HWND hwnd) const;

  HAB hab = 0;
  HMQ hmq = 0;
  HWND sentinel = 0;
  // What the recording windows were sent, and an optional answer of the test's own.
  static std::vector<Seen> seen;
  static std::function<std::optional<MRESULT>(HWND, ULONG, MPARAM, MPARAM)> answer;

 private:
  static MRESULT RecorderProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
};
