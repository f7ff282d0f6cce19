#include <cstdio>

#include "config/config.h"
#include "config/message_box.h"

// One look at the path itself, as written: "*" and "?" are part of a name, as the
// scanner and the launcher take it too; relative paths start at the current directory.
static int PathExists(const char* pszPath, ULONG flKind) {
  ULONG flAttributes = 0;
  if (DosQueryPathAttributes(pszPath, &flAttributes) != NO_ERROR) return 0;
  return (flAttributes & FILE_DIRECTORY) == flKind;
}

static void ShowNotFound(const char* pszPath) {
  char szMessage[80];
  std::snprintf(szMessage, sizeof(szMessage), "Unable to locate \"%s\"", pszPath);
  ShowConfigError(szMessage);
}

int ValidateConfig(MonitorState* pState) {
  int iResult = 1;

  if (!pState->pInboundAreas) {
    ShowConfigError("Inbound area not specified");
    iResult = 0;
  }
  for (InboundArea* pArea = pState->pInboundAreas; pArea; pArea = pArea->pNext) {
    if (!PathExists(pArea->pszPath, FILE_DIRECTORY)) {
      ShowNotFound(pArea->pszPath);
      iResult = 0;
    }
  }

  if (pState->pszHold) {
    if (!PathExists(pState->pszHold, FILE_DIRECTORY)) {
      ShowNotFound(pState->pszHold);
      iResult = 0;
    }
  } else if (!pState->fMailUseNameList) {
    ShowConfigError("Holding area and CreateNameList not specified");
    iResult = 0;
  }

  // The whole value is one file name: a command with arguments is not found.
  if (pState->pszMailProc) {
    if (!PathExists(pState->pszMailProc, FILE_NORMAL)) {
      ShowNotFound(pState->pszMailProc);
      iResult = 0;
    }
  } else {
    ShowConfigError("MailProc not specified");
    iResult = 0;
  }

  return iResult;
}
