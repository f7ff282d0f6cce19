// Any TAVRO.SWP restored to a real frame of the window layer, then saved again.
#include "core/placement.h"
#include "core/state.h"
#include "tests/fuzz/fuzz_setup.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpFuzzProcess();
  WinRegisterClass(hab, "PlacementFuzzClient", WinDefWindowProc, 0, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbData, size_t cbData) {
  InScratchDirectory([&] {
    WriteFuzzFile("TAVRO.SWP", pbData, cbData);
    // The frame the program creates, one for each input.
    ULONG flCreate = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON |
                     FCF_SHELLPOSITION | FCF_TASKLIST | FCF_NOBYTEALIGN;
    HWND hwndNewClient = NULLHANDLE;
    hwndFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &flCreate, "PlacementFuzzClient", "TAVRO", 0,
                                   NULLHANDLE, 1, &hwndNewClient);
    RestoreWindowPlacement();
    SaveWindowPlacement();
    WinDestroyWindow(hwndFrame);
    hwndFrame = NULLHANDLE;
    // Whatever was read, one whole record is written back.
    if (ReadFuzzFile("TAVRO.SWP").size() != sizeof(SWP)) std::abort();
  });
  return 0;
}
