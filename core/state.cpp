// The monitor's one shared record and the process-wide handles beside it.
#include "core/state.h"

MonitorState State;

HAB hab;
HWND hwndFrame;
HWND hwndClient;
// LogPrintf reads it on worker threads while the main thread creates the window.
static_assert(alignof(HWND) >= std::atomic_ref<HWND>::required_alignment);
HWND hwndNameLabel;
HWND hwndSessionLabel;
HWND hwndLogList;
FONTMETRICS LogFontMetrics;
ULONG fNoAlarm;
InboundArea* pInboundTail;

void ClearMonitorState(MonitorState* pState) {
  // Value-initialisation zeroes every field, the queue name included.
  *pState = MonitorState{};
}
