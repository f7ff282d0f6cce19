// Test entry: the window layer's text presentation, and an anchor block and message
// queue on the main thread as the program has them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/state.h"

int main(int argc, char** argv) {
  unsetenv("DISPLAY");
  testing::InitGoogleTest(&argc, argv);
  hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  int iResult = RUN_ALL_TESTS();
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return iResult;
}
