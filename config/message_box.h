// The modal message boxes of start-up.
#pragma once

#include "platform/pm.h"

// A modal box with parent HWND_DESKTOP; returns when the user has dismissed it.
ULONG ShowMessageBox(HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG flStyle);

// A configuration error: "Configuration File Error" in the body, the message in the
// title bar, owned by hwndClient.
void ShowConfigError(PCSZ pszMessage);
