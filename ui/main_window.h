// The main window: the client of class "TAVRO", its two labels and the activity list.
#pragma once

#include "platform/pm.h"

#define ID_NAME_LABEL 1
#define ID_SESSION_LABEL 2
#define ID_LOG_LIST 3

MRESULT ClientWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Creates the children and starts the mover thread; returns the mover's thread id.
TID CreateChildren(HWND hwndParent);

// The labels and the list box, their colours and the list's item height; no thread.
void CreateChildWindows(HWND hwndParent);

// Lays the children out for a client of w by h pixels.
void LayoutChildren(LONG w, LONG h);
