#include <cstdio>

#include "config/config.h"
#include "config/message_box.h"

// Directories only: the entry found must be a directory.
static const ULONG flDirectory = MUST_HAVE_DIRECTORY | FILE_DIRECTORY | FILE_ARCHIVED;

// One search for the path itself, as written; relative paths start at the current
// directory.
static int PathExists(const char* pszPath, ULONG flAttribute) {
  HDIR hdir = HDIR_SYSTEM;
  ULONG cFound = 1;
  FILEFINDBUF3 findbuf;
  if (DosFindFirst(pszPath, &hdir, flAttribute, &findbuf, sizeof(findbuf), &cFound, FIL_STANDARD) !=
      NO_ERROR)
    return 0;
  DosFindClose(hdir);
  return 1;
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
    if (!PathExists(pArea->pszPath, flDirectory)) {
      ShowNotFound(pArea->pszPath);
      iResult = 0;
    }
  }

  if (pState->pszHold) {
    if (!PathExists(pState->pszHold, flDirectory)) {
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
