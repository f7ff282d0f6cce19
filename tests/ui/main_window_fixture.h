// The program's main window, its client procedure and children, without the mover.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/state.h"

class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Dispatches queued messages until the list holds cLines lines.
  void PumpUntilLines(LONG cLines);
  LONG LineCount();
  std::string LineText(LONG lIndex);
  LONG LineColor(LONG lIndex);
};
