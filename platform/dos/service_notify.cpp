// Messages to the service manager, through libsystemd's sd_notify. Without
// NOTIFY_SOCKET there is no manager to tell, and libsystemd is not even loaded.
#include "platform/dos/internal.h"
#include "platform/systemd_library.h"

#include <cstdlib>

APIRET DosNotifyService(PCSZ pszState) {
  if (!pszState || !*pszState) return ERROR_INVALID_PARAMETER;
  // Asked once: the scanner tells the watchdog every second.
  static const bool fManaged = [] {
    const char* pszSocket = std::getenv("NOTIFY_SOCKET");
    return pszSocket && *pszSocket;
  }();
  if (!fManaged) return NO_ERROR;
  const platform::SystemdLibrary* systemd = platform::Systemd();
  if (!systemd) return ERROR_FILE_NOT_FOUND;
  int r = systemd->notify(0, pszState);
  return r >= 0 ? NO_ERROR : dos::ApiretFromErrno(-r);
}
