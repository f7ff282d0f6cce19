// The keywords of JOV.CFG and what each stores in the monitor state.
#pragma once

#include "core/state.h"

// A handler applies one line's value: 1 when applied, 0 when the line is refused.
typedef int (*PFNKEYWORD)(MonitorState* pState, const char* pszValue);

struct ConfigKeyword {
  PCSZ pszKeyword;
  PFNKEYWORD pfnHandler;
};

// The keywords in the order in which a line's keyword is compared with them.
extern const ConfigKeyword ConfigKeywords[7];

int ConfigInbound(MonitorState* pState, const char* pszValue);
int ConfigHold(MonitorState* pState, const char* pszValue);
int ConfigMailProc(MonitorState* pState, const char* pszValue);
int ConfigMailUseNameList(MonitorState* pState, const char* pszValue);
int ConfigInvisible(MonitorState* pState, const char* pszValue);
int ConfigNoAlarm(MonitorState* pState, const char* pszValue);
int ConfigNoPause(MonitorState* pState, const char* pszValue);
