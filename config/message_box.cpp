/*
 * Hands message boxes to WinMessageBox; ShowConfigError goes through ShowMessageBox and drops the
 * answer it returns.
 */
#include "config/message_box.h"

#include "core/state.h"

ULONG ShowMessageBox(HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG flStyle) {
  return WinMessageBox(HWND_DESKTOP, hwndOwner, pszText, pszCaption, 0, flStyle);
}

void ShowConfigError(PCSZ pszMessage) {
  ShowMessageBox(hwndClient, "Configuration File Error", pszMessage, MB_OK | MB_ICONHAND);
}
