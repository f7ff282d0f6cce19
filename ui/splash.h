// The start-up panel: dialog 10000 with the icon, product name and version, and three
// notice lines, shown on a thread of its own for one and a half seconds.
#pragma once

#include "platform/pm.h"

#define IDD_SPLASH 10000
#define IDT_PRODUCT 10001       // the product name and version, set at run time
#define IDT_PRODUCT_AREA 10002  // framed: the icon and the product line
#define IDT_NOTICE_AREA 10003   // framed: the three notice lines

// Thread function; pArg is not used. Shows the panel, sleeps 1500 ms without reading
// its queue, and ends the panel, its queue and its anchor block.
void SplashThread(void* pArg);

MRESULT SplashDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
