// Requests to end the process (SIGTERM, SIGINT, SIGHUP) close the program's frame
// windows as the user would; without a frame window the process ends at once.
#include "platform/pm/model.h"

namespace pm {

namespace {

BOOL32 close_frames() {
  bool posted = false;
  for (HWND client : frame_clients())
    if (WinPostMsg(client, WM_CLOSE, MPVOID, MPVOID)) posted = true;
  return posted ? TRUE : FALSE;
}

}  // namespace

void install_end_request_handler() {
  DosSetEndRequestHandler(close_frames);
}

}  // namespace pm
