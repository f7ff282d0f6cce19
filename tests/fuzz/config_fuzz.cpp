// Whole JOV.CFG files through the configuration reader and validation.
#include <cstdlib>

#include "config/config.h"
#include "core/state.h"
#include "tests/fuzz/fuzz_setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpFuzzProcess();
  return 0;
}

// The program keeps its configuration for the whole run; here each input's goes.
static void FreeConfiguration(MonitorState* pState) {
  for (InboundArea* pArea = pState->pInboundAreas; pArea;) {
    InboundArea* pNext = pArea->pNext;
    std::free(pArea->pszPath);
    std::free(pArea);
    pArea = pNext;
  }
  std::free(pState->pszHold);
  std::free(pState->pszMailProc);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbData, size_t cbData) {
  InScratchDirectory([&] {
    WriteFuzzFile("JOV.CFG", pbData, cbData);
    MonitorState state;
    ClearMonitorState(&state);
    fNoAlarm = 0;
    pInboundTail = nullptr;
    int iResult = ReadConfig(&state, "JOV.CFG");
    // A configuration that is taken names an inbound directory and a mail processor.
    if (iResult == 0 && (!state.pInboundAreas || !state.pszMailProc)) std::abort();
    if (iResult != 0 && iResult != -1) std::abort();
    FreeConfiguration(&state);
  });
  return 0;
}
