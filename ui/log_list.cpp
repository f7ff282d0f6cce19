// The activity list box: appending lines and drawing each in its colour.
#include <new>

#include "core/state.h"
#include "ui/activity_log.h"

#define LOG_LIST_ID 3
#define LOG_LINES_MAX 500

void AddLogLine(HWND hwndList, LONG lColor, PCSZ pszText, const char* pchFields) {
  USHORT usIndex =
      SHORT1FROMMR(WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(pszText)));
  // The handle carries the colour, and a handle of 0 would mean "draw it yourself".
  WinSendMsg(hwndList, LM_SETITEMHANDLE, MPFROMSHORT(usIndex),
             MPFROMLONG(lColor ? lColor : CLR_DEFAULT));
  if (pchFields) WinSendMsg(hwndList, LM_SETITEMFIELDS, MPFROMSHORT(usIndex), MPFROMP(pchFields));
  WinSendMsg(hwndList, LM_SETTOPINDEX, MPFROMSHORT(usIndex), MPVOID);

  // The first test sees the new line's index, later ones the count left: the 501st
  // line trims the list to 499.
  while (usIndex >= LOG_LINES_MAX)
    usIndex = SHORT1FROMMR(WinSendMsg(hwndList, LM_DELETEITEM, MPFROMSHORT(0), MPVOID));

  RECTL rcl;
  WinQueryWindowRect(hwndList, &rcl);
  WinInvalidateRect(hwndList, &rcl, FALSE);
}

MRESULT HandleLogMessage(MPARAM mp1) {
  LogMessage* pMessage = static_cast<LogMessage*>(PVOIDFROMMP(mp1));
  AddLogLine(pMessage->hwndTarget, pMessage->lColor, pMessage->szText, pMessage->pchFields);
  delete[] pMessage->pchFields;
  delete pMessage;
  return MRFROMLONG(0);
}

MRESULT DrawLogItem(MPARAM mp1, MPARAM mp2) {
  if (SHORT1FROMMP(mp1) != LOG_LIST_ID) return MRFROMLONG(FALSE);
  POWNERITEM pItem = static_cast<POWNERITEM>(PVOIDFROMMP(mp2));
  if (pItem->hItem == 0) return MRFROMLONG(FALSE);

  LONG cchText = LONGFROMMR(
      WinSendMsg(pItem->hwnd, LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(pItem->idItem), MPVOID));
  if (cchText > 0) {
    char* pszText = new (std::nothrow) char[cchText + 1];
    if (pszText) {
      WinSendMsg(pItem->hwnd, LM_QUERYITEMTEXT, MPFROM2SHORT(pItem->idItem, cchText + 1),
                 MPFROMP(pszText));
      WinDrawText(pItem->hps, cchText, pszText, &pItem->rclItem, static_cast<LONG>(pItem->hItem),
                  CLR_WHITE, DT_LEFT | DT_BOTTOM | DT_ERASERECT);
      delete[] pszText;
    }
  }

  // No selection highlight of the list box's own over the coloured line.
  pItem->fsState = FALSE;
  pItem->fsStateOld = FALSE;
  return MRFROMLONG(TRUE);
}

MRESULT MeasureLogItem(void) {
  return MRFROM2SHORT(LogFontMetrics.lMaxBaselineExt, 255 * LogFontMetrics.lAveCharWidth);
}
