#include "config/check_config.h"
#include "config/check_leftovers.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "config/config.h"
#include "config/message_box.h"

static void ShowConfigWarning(PCSZ pszFormat, PCSZ pszPath, PCSZ pszOther = "") {
  char szMessage[640];  // room for two paths of a JOV.CFG line each
  std::snprintf(szMessage, sizeof szMessage, pszFormat, pszPath, pszOther);
  ShowMessageBox(hwndClient, "Configuration File Warning", szMessage, MB_OK);
}

// The mover makes a temporary in the holding directory and deletes from the inbound
// ones: both need a directory this user can write.
static void CheckWritable(PCSZ pszDir) {
  APIRET rc = DosQueryPathAccess(pszDir, PATHACC_CREATE_DELETE);
  if (rc == ERROR_WRITE_PROTECT) {
    ShowConfigWarning("\"%s\" is on a read-only file system", pszDir);
  } else if (rc != NO_ERROR) {
    ShowConfigWarning("Unable to create or remove files in \"%s\"", pszDir);
  }
}

static void WarnOfLaterFailures(const MonitorState* pState) {
  for (InboundArea* pArea = pState->pInboundAreas; pArea; pArea = pArea->pNext) {
    CheckWritable(pArea->pszPath);
  }
  if (pState->pszHold) {
    CheckWritable(pState->pszHold);
    for (InboundArea* pArea = pState->pInboundAreas; pArea; pArea = pArea->pNext) {
      // The directories themselves: "in", "./in" and a link to it are one directory.
      std::error_code ec;
      if (std::filesystem::equivalent(pState->pszHold, pArea->pszPath, ec)) {
        ShowConfigWarning("\"%s\" is the inbound directory \"%s\": no mail can be moved into it",
                          pState->pszHold, pArea->pszPath);
      } else if (DosQuerySameDevice(pState->pszHold, pArea->pszPath) == ERROR_NOT_SAME_DEVICE) {
        ShowConfigWarning("\"%s\" is on another file system than \"%s\": every move is a full copy",
                          pState->pszHold, pArea->pszPath);
      }
    }
  }
  if (DosQueryPathAccess(pState->pszMailProc, PATHACC_EXECUTE) != NO_ERROR)
    ShowConfigWarning("Unable to run \"%s\": this user may not execute it", pState->pszMailProc);
  // /bin/sh -c looks for a bare name in PATH only, so it fails every run with 127.
  if (std::strchr(pState->pszMailProc, '/') == nullptr)
    ShowConfigWarning(
        "Unable to run \"%s\" as written: the shell does not look for it in the "
        "current directory; write \"./%s\"",
        pState->pszMailProc, pState->pszMailProc);
}

int CheckConfig(MonitorState* pState, const char* pszFileName) {
  if (ReadConfig(pState, pszFileName) != 0) return 255;
  WarnOfLaterFailures(pState);
  ReportLeftovers(pState);
  std::printf("Configuration file %s is valid\n", pszFileName);
  return 0;
}
