/*
 * Looks through the holding directory for stale copies and through each inbound directory for
 * unfinished claims. Both searches run with RECOVER_LOOK_ONLY and hand their finds to TellFate,
 * which turns each fate into a line of output.
 */
#include "config/check_leftovers.h"

#include <cstdio>

// A fate without a case here prints nothing, so a new LEFTOVER_ value needs its own case.
static void TellFate(PCSZ pszFile, PCSZ pszName, ULONG ulFate, PVOID) {
  switch (ulFate) {
    case LEFTOVER_BUSY:
      std::printf("%s: being moved by a running TAVRO; left alone\n", pszFile);
      break;
    case LEFTOVER_PUT_BACK:
      std::printf("%s: %s, taken out by a move that never finished; TAVRO puts it back\n", pszFile,
                  pszName);
      break;
    case LEFTOVER_FINISHED:
      std::printf("%s: %s, left by a move that finished; TAVRO removes it\n", pszFile, pszName);
      break;
    case LEFTOVER_WAITING:
      std::printf(
          "%s: %s, taken out by a move that never finished; it waits hidden until "
          "the file now named %s is gone\n",
          pszFile, pszName, pszName);
      break;
    case LEFTOVER_STALE_COPY:
      std::printf("%s: a copy cut short; TAVRO removes it\n", pszFile);
      break;
  }
}

void ReportLeftovers(const MonitorState* pState) {
  ULONG cRemoved = 0;
  // Hold may be absent: ValidateConfig accepts that when fMailUseNameList is set.
  if (pState->pszHold != nullptr)
    DosRemoveStaleCopies(pState->pszHold, RECOVER_LOOK_ONLY, TellFate, nullptr, &cRemoved);
  for (InboundArea* pArea = pState->pInboundAreas; pArea != nullptr; pArea = pArea->pNext) {
    LEFTOVERS left = {};
    DosRecoverClaims(pArea->pszPath, pState->pszHold, RECOVER_LOOK_ONLY, TellFate, nullptr, &left);
  }
}
