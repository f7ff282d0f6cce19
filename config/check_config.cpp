#include "config/check_config.h"
#include "config/check_leftovers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "config/config.h"
#include "config/message_box.h"

static void ShowCheckMessage(PCSZ pszCategory, PCSZ pszFormat, PCSZ pszPath, PCSZ pszOther = "") {
  char szMessage[640];  // room for two paths of a JOV.CFG line each
  std::snprintf(szMessage, sizeof szMessage, pszFormat, pszPath, pszOther);
  ShowMessageBox(hwndClient, pszCategory, szMessage, MB_OK);
}

// What may mend itself before the mail comes (a full or read-only disk, a permission).
static void ShowConfigWarning(PCSZ pszFormat, PCSZ pszPath, PCSZ pszOther = "") {
  ShowCheckMessage("Configuration File Warning", pszFormat, pszPath, pszOther);
}

// What can never move or toss mail while the file stays as it is.
static void ShowCheckError(PCSZ pszFormat, PCSZ pszPath, PCSZ pszOther = "") {
  ShowCheckMessage("Configuration File Error", pszFormat, pszPath, pszOther);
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

// 1 when a holding directory is one of the inbound directories.
static int CheckHold(const MonitorState* pState) {
  int fCannotWork = 0;
  CheckWritable(pState->pszHold);
  for (InboundArea* pArea = pState->pInboundAreas; pArea; pArea = pArea->pNext) {
    // The directories themselves: "in", "./in" and a link to it are one directory.
    std::error_code ec;
    if (std::filesystem::equivalent(pState->pszHold, pArea->pszPath, ec)) {
      ShowCheckError("Hold \"%s\" is the inbound directory \"%s\": no mail can be moved into it",
                     pState->pszHold, pArea->pszPath);
      fCannotWork = 1;
    } else if (DosQuerySameDevice(pState->pszHold, pArea->pszPath) == ERROR_NOT_SAME_DEVICE) {
      ShowConfigWarning("\"%s\" is on another file system than \"%s\": every move is a full copy",
                        pState->pszHold, pArea->pszPath);
    }
  }
  return fCannotWork;
}

// A script's "#!" line names the program that runs it: the system refuses the file
// (the shell ends with 127) when that program is missing or may not be run. 1 then.
static int CheckInterpreter(PCSZ pszMailProc) {
  std::FILE* pFile = std::fopen(pszMailProc, "r");
  if (!pFile) return 0;
  char szLine[256] = "";
  const bool fRead = std::fgets(szLine, sizeof szLine, pFile) != nullptr;
  std::fclose(pFile);
  if (!fRead || std::strncmp(szLine, "#!", 2) != 0) return 0;
  char* pszInterpreter = szLine + 2 + std::strspn(szLine + 2, " \t");
  pszInterpreter[std::strcspn(pszInterpreter, " \t\r\n")] = '\0';
  if (*pszInterpreter == '\0' || DosQueryPathAccess(pszInterpreter, PATHACC_EXECUTE) == NO_ERROR)
    return 0;
  ShowCheckError("Unable to run \"%s\": the program its first line names, \"%s\", cannot be run",
                 pszMailProc, pszInterpreter);
  return 1;
}

// Warns of what would fail later; 1 when something can never work.
static int WarnOfLaterFailures(const MonitorState* pState) {
  int fCannotWork = 0;
  for (InboundArea* pArea = pState->pInboundAreas; pArea; pArea = pArea->pNext) {
    CheckWritable(pArea->pszPath);
  }
  if (pState->pszHold && CheckHold(pState)) fCannotWork = 1;
  if (DosQueryPathAccess(pState->pszMailProc, PATHACC_EXECUTE) != NO_ERROR) {
    ShowCheckError("Unable to run \"%s\": this user may not execute it", pState->pszMailProc);
    fCannotWork = 1;
  } else if (CheckInterpreter(pState->pszMailProc)) {
    fCannotWork = 1;
  }
  // Without a display the processor's output goes to standard error, which a service
  // unit gives to the journal: the tosser's own words on why it failed.
  const char* pszDisplay = std::getenv("DISPLAY");
  if (pState->fInvisible && (pszDisplay == nullptr || *pszDisplay == '\0'))
    ShowConfigWarning(
        "Invisible discards the output of \"%s\"; without it, and without a display, "
        "the output goes to standard error (under a service unit, the journal)",
        pState->pszMailProc);
  return fCannotWork;
}

// Where the reading stopped, beside the message box's own words.
static void TellWhereReadingStopped(PCSZ pszFileName, const ConfigReadReport& report) {
  if (report.ulRefusedLine != 0) {
    char szLine[16];
    std::snprintf(szLine, sizeof szLine, "%lu", static_cast<unsigned long>(report.ulRefusedLine));
    ShowCheckError("%s line %s is refused; the lines after it were not read", pszFileName, szLine);
  }
  if (!report.fOpenFailed) return;
  std::error_code ec;
  const std::string strDir = std::filesystem::current_path(ec).string();
  const std::filesystem::file_status status = std::filesystem::status(pszFileName, ec);
  char szFile[320];
  std::snprintf(szFile, sizeof szFile, "%s in \"%s\"", pszFileName, strDir.c_str());
  if (status.type() == std::filesystem::file_type::not_found) {
    ShowCheckError("%s is missing", szFile);
  } else if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    ShowCheckError("%s is not a regular file", szFile);
  } else if (report.iOpenError == EACCES) {
    ShowCheckError("%s may not be read by this user", szFile);
  } else {
    ShowCheckError("%s cannot be read: %s", szFile,
                   report.iOpenError ? std::strerror(report.iOpenError) : "unknown error");
  }
}

int CheckConfig(MonitorState* pState, const char* pszFileName) {
  ConfigReadReport report = {};
  if (ReadConfig(pState, pszFileName, &report) != 0) {
    TellWhereReadingStopped(pszFileName, report);
    return 255;
  }
  const int fCannotWork = WarnOfLaterFailures(pState);
  ReportLeftovers(pState);
  if (fCannotWork) return 1;
  std::printf("Configuration file %s is valid\n", pszFileName);
  return 0;
}
