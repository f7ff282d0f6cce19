// Messages to the service manager, through libsystemd's sd_notify: it finds the
// manager's socket in NOTIFY_SOCKET and sends nothing when there is none.
#include "platform/dos/internal.h"

#include <systemd/sd-daemon.h>

APIRET DosNotifyService(PCSZ pszState) {
  if (!pszState || !*pszState) return ERROR_INVALID_PARAMETER;
  int r = sd_notify(0, pszState);
  return r >= 0 ? NO_ERROR : dos::ApiretFromErrno(-r);
}
