#include <cstdio>

#include "config/config.h"
#include "config/message_box.h"

// One look at the path itself, as written: "*" and "?" are part of a name, as the
// scanner and the launcher take it too; relative paths start at the current directory.
// 1 when it is there and of the kind; otherwise one message that names the path and
// what is wrong with it, and 0.
static int CheckPath(PCSZ pszKeyword, const char* pszPath, ULONG flKind) {
  char szMessage[320];  // room for a whole JOV.CFG line
  ULONG flAttributes = 0;
  if (DosQueryPathAttributes(pszPath, &flAttributes) != NO_ERROR) {
    std::snprintf(szMessage, sizeof szMessage, "Unable to locate \"%s\"", pszPath);
  } else if ((flAttributes & FILE_DIRECTORY) == flKind) {
    return 1;
  } else {
    std::snprintf(szMessage, sizeof szMessage,
                  flKind == FILE_DIRECTORY ? "%s \"%s\" is not a directory"
                                           : "%s \"%s\" is a directory, not a file",
                  pszKeyword, pszPath);
  }
  ShowConfigError(szMessage);
  return 0;
}

int ValidateConfig(MonitorState* pState) {
  int iResult = 1;

  if (!pState->pInboundAreas) {
    ShowConfigError("Inbound area not specified");
    iResult = 0;
  }
  for (InboundArea* pArea = pState->pInboundAreas; pArea; pArea = pArea->pNext) {
    if (!CheckPath("Inbound", pArea->pszPath, FILE_DIRECTORY)) iResult = 0;
  }

  if (pState->pszHold) {
    if (!CheckPath("Hold", pState->pszHold, FILE_DIRECTORY)) iResult = 0;
  } else if (!pState->fMailUseNameList) {
    ShowConfigError("Holding area and CreateNameList not specified");
    iResult = 0;
  }

  // The whole value is one file name: a command with arguments is not found.
  if (pState->pszMailProc) {
    if (!CheckPath("MailProc", pState->pszMailProc, FILE_NORMAL)) iResult = 0;
  } else {
    ShowConfigError("MailProc not specified");
    iResult = 0;
  }

  return iResult;
}
