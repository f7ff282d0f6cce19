/*
 * Pairs each keyword with the handler that stores its value. ParseConfigLine walks the table and
 * returns the handler's result, and a 0 makes ReadConfig stop at that line and refuse the file.
 */
#include "config/keywords.h"

#include <cstdlib>

#include "config/copy_path.h"
#include "config/message_box.h"

const ConfigKeyword ConfigKeywords[7] = {
    {"Inbound", ConfigInbound},     {"Hold", ConfigHold},
    {"MailProc", ConfigMailProc},   {"MailUseNameList", ConfigMailUseNameList},
    {"Invisible", ConfigInvisible}, {"NoAlarm", ConfigNoAlarm},
    {"NoPause", ConfigNoPause},
};

// A failed allocation refuses the line: running with part of the configuration
// missing could leave mail where nobody looks for it.
int ConfigInbound(MonitorState* pState, const char* pszValue) {
  // Zeroed memory leaves pNext null, which ends the list for every loop over it.
  InboundArea* pArea = static_cast<InboundArea*>(std::calloc(1, sizeof(InboundArea)));
  if (!pArea) return 0;
  pArea->pszPath = CopyPath(pszValue);
  if (!pArea->pszPath) {
    std::free(pArea);
    return 0;
  }
  // Appending at the tail keeps the areas in the order of their lines. pInboundTail is read only
  // once the list has an entry.
  if (!pState->pInboundAreas)
    pState->pInboundAreas = pArea;
  else
    pInboundTail->pNext = pArea;
  pInboundTail = pArea;
  return 1;
}

// Hold and MailProc may each be given once: a second line is refused.
static int SetPathOnce(char** ppszPath, const char* pszValue, const char* pszRepeated) {
  // The path already stored doubles as the mark that the keyword was seen; the first value stays
  // in place.
  if (*ppszPath) {
    ShowConfigError(pszRepeated);
    return 0;
  }
  *ppszPath = CopyPath(pszValue);
  return *ppszPath != nullptr;
}

int ConfigHold(MonitorState* pState, const char* pszValue) {
  return SetPathOnce(&pState->pszHold, pszValue, "Multiple mail holding areas specified");
}

int ConfigMailProc(MonitorState* pState, const char* pszValue) {
  return SetPathOnce(&pState->pszMailProc, pszValue, "Mulitple mail processors specified");
}

// The flag handlers ignore the value, so "NoPause no" still sets the flag.
int ConfigMailUseNameList(MonitorState* pState, const char*) {
  pState->fMailUseNameList = 1;
  return 1;
}

int ConfigInvisible(MonitorState* pState, const char*) {
  pState->fInvisible = 1;
  return 1;
}

int ConfigNoAlarm(MonitorState*, const char*) {
  // Unlike the other flags, this one is a global and not part of pState.
  fNoAlarm = 1;
  return 1;
}

int ConfigNoPause(MonitorState* pState, const char*) {
  pState->fNoPause = 1;
  return 1;
}
