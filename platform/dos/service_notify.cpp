// Messages to the service manager, through libsystemd's sd_notify. Without
// NOTIFY_SOCKET there is no manager to tell, and libsystemd is not even loaded.
#include "platform/dos/internal.h"
#include "platform/systemd_library.h"

#include <unistd.h>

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

APIRET DosQueryServiceWatchdog(PULONG pulMilliseconds) {
  if (!pulMilliseconds) return ERROR_INVALID_PARAMETER;
  *pulMilliseconds = 0;
  const char* pszUsec = std::getenv("WATCHDOG_USEC");
  if (!pszUsec || !*pszUsec) return NO_ERROR;
  // WATCHDOG_PID, when set, names the process the watchdog is meant for.
  const char* pszPid = std::getenv("WATCHDOG_PID");
  if (pszPid && *pszPid && std::strtol(pszPid, nullptr, 10) != getpid()) return NO_ERROR;
  char* pszEnd = nullptr;
  unsigned long long ullUsec = std::strtoull(pszUsec, &pszEnd, 10);
  if (*pszEnd != 0 || ullUsec == 0) return NO_ERROR;
  unsigned long long ullMs = (ullUsec + 999) / 1000;
  *pulMilliseconds =
      ullMs >= SEM_INDEFINITE_WAIT ? SEM_INDEFINITE_WAIT - 1 : static_cast<ULONG>(ullMs);
  return NO_ERROR;
}
