// The alarm: the display's bell. Worker threads without an anchor block sound it too.
#include "platform/pm/model.h"

BOOL WinAlarm(HWND, ULONG) {
  pmdrv::Connection* c = pm::any_connection();
  if (!c) return FALSE;
  pm::driver().bell(c);
  return TRUE;
}
