// The kinds of activity line: each has its colour and the MESSAGE_ID under which the
// journal's catalog (tavro.catalog) explains it.
#pragma once

#include "platform/pm.h"

enum {
  LK_READY,
  LK_WAITING,
  LK_NEW_MAIL,
  LK_MAIL_WAITING,
  LK_MOVED,
  LK_COPIED_NOT_REMOVED,
  LK_COPY_FAILED,
  LK_HOLD_READ_ONLY,
  LK_HOLD_FULL,
  LK_HOLD_DENIED,
  LK_HOLD_IS_INBOUND,
  LK_HOLD_NAME_TAKEN,
  LK_UNMOVABLE,
  LK_SYMBOLIC_LINK,
  LK_UNTESTABLE,
  LK_SEARCH_FAILED,
  LK_SEARCHABLE_AGAIN,
  LK_WAITING_FOR_OTHER_RUN,
  LK_PROCESSOR_STARTED,
  LK_PROCESSOR_UNSTARTABLE,
  LK_PROCESSOR_ENDED,
  LK_PROCESSOR_FAILED,
  LK_LEFT_IN_HOLD,
  LK_STALE_COPIES_REMOVED,
  LK_PUT_BACK,
  LK_MOVES_FINISHED,
  LK_LOCK_FAILED,
  LK_SCANNER_LOCK_FAILED,
  LK_WAIT_FAILED,
  LK_ENDING_AFTER_PROCESSOR,
  LK_ENDED,
  LK_COUNT
};

typedef struct _LOGKIND {
  ULONG ulKind;       // LK_*, its index in LogKinds
  LONG lColor;        // CLR_RED for errors
  BOOL fRc;           // its lines carry a return code (TAVRO_RC)
  PCSZ pszMessageId;  // 32 lower-case hex digits
} LOGKIND;

extern const LOGKIND LogKinds[LK_COUNT];
