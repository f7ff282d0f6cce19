// Presentation Manager services on Linux: anchor blocks and message queues, windows
// and classes, painting, the standard controls (static, list box, push button),
// dialogs from the program's resources, message boxes and the alarm. A C-style API of
// the program's own. Windows are shown on an X display (Xlib + Xft) when one can be
// opened, and through the text presentation (standard output and error) otherwise.
#pragma once

#include "platform/dos.h"

// ---- Types ------------------------------------------------------------------------
typedef ULONG BOOL;
typedef ULONG HAB;
typedef ULONG HMQ;
typedef ULONG HWND, *PHWND;
typedef ULONG HPS;
typedef void* MPARAM;
typedef void* MRESULT;
typedef MRESULT (*PFNWP)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
typedef LONG* PLONG;
typedef const char* PCCH;
typedef char* PCH;

typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL, *PPOINTL;

// Rectangles: origin at the bottom left, right and top edges exclusive.
typedef struct _RECTL {
  LONG xLeft;
  LONG yBottom;
  LONG xRight;
  LONG yTop;
} RECTL, *PRECTL;

typedef struct _QMSG {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  ULONG time;
  POINTL ptl;
  ULONG reserved;
} QMSG, *PQMSG;

// A window position record: nine 32-bit fields, the layout the placement file keeps.
typedef struct _SWP {
  ULONG fl;
  LONG cy;
  LONG cx;
  LONG y;
  LONG x;
  HWND hwndInsertBehind;
  HWND hwnd;
  ULONG ulReserved1;
  ULONG ulReserved2;
} SWP, *PSWP;
static_assert(sizeof(SWP) == 36, "a window position record is 36 bytes");

typedef struct _FONTMETRICS {
  CHAR szFamilyname[32];
  CHAR szFacename[32];
  LONG lEmHeight;
  LONG lXHeight;
  LONG lMaxAscender;
  LONG lMaxDescender;
  LONG lLowerCaseAscent;
  LONG lLowerCaseDescent;
  LONG lInternalLeading;
  LONG lExternalLeading;
  LONG lAveCharWidth;
  LONG lMaxCharInc;
  LONG lEmInc;
  LONG lMaxBaselineExt;     // line height: ascender + descender
  SHORT sNominalPointSize;  // decipoints
} FONTMETRICS, *PFONTMETRICS;

typedef struct _OWNERITEM {
  HWND hwnd;
  HPS hps;
  ULONG fsState;
  ULONG fsAttribute;
  ULONG fsStateOld;
  ULONG fsAttributeOld;
  RECTL rclItem;
  LONG idItem;  // index of the item
  ULONG hItem;  // the item's handle
} OWNERITEM, *POWNERITEM;

// ---- Message parameter packing -------------------------------------------------------
#define MPVOID ((MPARAM)0)
#define MPFROMP(p) ((MPARAM)(p))
#define MPFROMHWND(h) ((MPARAM)(uintptr_t)(ULONG)(h))
#define MPFROMLONG(l) ((MPARAM)(uintptr_t)(ULONG)(l))
#define MPFROMSHORT(s) ((MPARAM)(uintptr_t)(USHORT)(s))
#define MPFROM2SHORT(s1, s2) \
  ((MPARAM)(uintptr_t)(((ULONG)(USHORT)(s1)) | (((ULONG)(USHORT)(s2)) << 16)))
#define PVOIDFROMMP(mp) ((void*)(mp))
#define HWNDFROMMP(mp) ((HWND)(uintptr_t)(mp))
#define LONGFROMMP(mp) ((LONG)(ULONG)(uintptr_t)(mp))
#define ULONGFROMMP(mp) ((ULONG)(uintptr_t)(mp))
#define SHORT1FROMMP(mp) ((USHORT)(uintptr_t)(mp))
#define SHORT2FROMMP(mp) ((USHORT)(((ULONG)(uintptr_t)(mp)) >> 16))
#define MRFROMLONG(l) ((MRESULT)(uintptr_t)(ULONG)(l))
#define MRFROM2SHORT(s1, s2) MPFROM2SHORT(s1, s2)
#define LONGFROMMR(mr) ((LONG)(ULONG)(uintptr_t)(mr))
#define SHORT1FROMMR(mr) ((USHORT)(uintptr_t)(mr))
#define SHORT2FROMMR(mr) ((USHORT)(((ULONG)(uintptr_t)(mr)) >> 16))

// ---- Special windows --------------------------------------------------------------------
#define HWND_DESKTOP ((HWND)1)
#define HWND_OBJECT ((HWND)2)
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)

// ---- Messages ------------------------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ENABLE 0x0004
#define WM_SHOW 0x0005
#define WM_MOVE 0x0006
#define WM_SIZE 0x0007
#define WM_ACTIVATE 0x000D
#define WM_SETFOCUS 0x000F
#define WM_COMMAND 0x0020
#define WM_SYSCOMMAND 0x0021
#define WM_PAINT 0x0023
#define WM_TIMER 0x0024
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002A
#define WM_CONTROL 0x0030
#define WM_VSCROLL 0x0031
#define WM_HSCROLL 0x0032
#define WM_INITDLG 0x003B
#define WM_MEASUREITEM 0x0041
#define WM_DRAWITEM 0x0042
#define WM_MINMAXFRAME 0x0046
#define WM_MOUSEMOVE 0x0070
#define WM_BUTTON1DOWN 0x0071
#define WM_BUTTON1UP 0x0072
#define WM_CHAR 0x007A
#define WM_PRESPARAMCHANGED 0x0075
#define WM_USER 0x1000

// WM_CHAR: mp1 low 16 bits KC_* flags; mp2 low 16 bits the character, high 16 the VK_*
#define KC_CHAR 0x0001
#define KC_VIRTUALKEY 0x0002
#define KC_KEYUP 0x0040
#define VK_NEWLINE 0x08
#define VK_ENTER 0x1E
#define VK_SPACE 0x0E
#define VK_ESC 0x0F
#define VK_UP 0x16
#define VK_DOWN 0x18
#define VK_LEFT 0x15
#define VK_RIGHT 0x17
#define VK_PAGEUP 0x11
#define VK_PAGEDOWN 0x12
#define VK_HOME 0x14
#define VK_END 0x13

// WM_COMMAND: mp1 low 16 bits the command id; mp2 low 16 bits the source
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_OTHER 0

// ---- Window styles --------------------------------------------------------------------------
#define WS_VISIBLE 0x80000000u
#define WS_DISABLED 0x40000000u
#define WS_CLIPCHILDREN 0x20000000u
#define WS_CLIPSIBLINGS 0x10000000u
#define WS_PARENTCLIP 0x08000000u
#define WS_SAVEBITS 0x04000000u
#define WS_SYNCPAINT 0x02000000u
#define WS_MINIMIZED 0x01000000u
#define WS_MAXIMIZED 0x00800000u
#define WS_TABSTOP 0x00020000u
#define WS_GROUP 0x00010000u

// Frame styles and creation flags
#define FS_ICON 0x0001
#define FS_ACCELTABLE 0x0002
#define FS_SHELLPOSITION 0x0004
#define FS_TASKLIST 0x0008
#define FS_NOBYTEALIGN 0x0010
#define FS_DLGBORDER 0x0080
#define FS_BORDER 0x0100
#define FS_SIZEBORDER 0x0800

#define FCF_TITLEBAR 0x00000001
#define FCF_SYSMENU 0x00000002
#define FCF_MENU 0x00000004
#define FCF_SIZEBORDER 0x00000008
#define FCF_MINBUTTON 0x00000010
#define FCF_MAXBUTTON 0x00000020
#define FCF_MINMAX 0x00000030
#define FCF_VERTSCROLL 0x00000040
#define FCF_HORZSCROLL 0x00000080
#define FCF_DLGBORDER 0x00000100
#define FCF_BORDER 0x00000200
#define FCF_SHELLPOSITION 0x00000400
#define FCF_TASKLIST 0x00000800
#define FCF_NOBYTEALIGN 0x00001000
#define FCF_NOMOVEWITHOWNER 0x00002000
#define FCF_ICON 0x00004000

// Static control styles: SS_TEXT takes the DT_ alignment flags below in its style.
#define SS_TEXT 0x0001
#define SS_GROUPBOX 0x0002
#define SS_ICON 0x0003
#define SS_BITMAP 0x0004
#define SS_FGNDRECT 0x0005
#define SS_HALFTONERECT 0x0006
#define SS_BKGNDRECT 0x0007

// List box styles
#define LS_MULTIPLESEL 0x0001
#define LS_OWNERDRAW 0x0002
#define LS_NOADJUSTPOS 0x0004
#define LS_HORZSCROLL 0x0008

// Button styles
#define BS_PUSHBUTTON 0x0000
#define BS_DEFAULT 0x0400

// Standard window classes
#define WC_FRAME ((PCSZ) "#1")
#define WC_BUTTON ((PCSZ) "#3")
#define WC_STATIC ((PCSZ) "#5")
#define WC_LISTBOX ((PCSZ) "#7")

// ---- List box messages -------------------------------------------------------------------------
#define LM_QUERYITEMCOUNT 0x0160
#define LM_INSERTITEM 0x0161   // mp1 index or LIT_END, mp2 text; returns the new index
#define LM_SETTOPINDEX 0x0162  // mp1 index
#define LM_DELETEITEM 0x0163   // mp1 index; returns the number of items left
#define LM_SELECTITEM 0x0164
#define LM_QUERYSELECTION 0x0165
#define LM_SETITEMTEXT 0x0166
#define LM_QUERYITEMTEXTLENGTH 0x0167  // mp1 index
#define LM_QUERYITEMTEXT 0x0168  // mp1 MPFROM2SHORT(index, cchMax), mp2 buffer; returns length
#define LM_SETITEMHANDLE 0x0169  // mp1 index, mp2 handle
#define LM_QUERYITEMHANDLE 0x016A
#define LM_SETITEMHEIGHT 0x016C  // mp1 height
#define LM_QUERYTOPINDEX 0x016D
#define LM_DELETEALL 0x016E
// Extension: the fields that item mp1 carries into the systemd journal when its line
// goes there (standard output is the journal: JOURNAL_STREAM names it). mp2 points to
// "NAME=value" strings, each ending with a zero byte, and one more zero byte after
// the last, as in an environment block; NAME is a journal field's name (upper-case
// letters, digits, '_'), the value any bytes but zero. The layer adds MESSAGE, the
// line's text, and PRIORITY, 3 (error) for a red line and 6 (information) for others.
// Returns TRUE when the item exists.
#define LM_SETITEMFIELDS 0x01A0

#define LIT_END (-1)
#define LIT_SORTASCENDING (-2)
#define LIT_MEMERROR (-2)
#define LIT_ERROR (-3)
#define LIT_NONE (-1)

// ---- Text and borders
// ------------------------------------------------------------------------------
#define DT_LEFT 0x0000
#define DT_QUERYEXTENT 0x0002
#define DT_CENTER 0x0100
#define DT_RIGHT 0x0200
#define DT_TOP 0x0000
#define DT_VCENTER 0x0400
#define DT_BOTTOM 0x0800
#define DT_MNEMONIC 0x2000
#define DT_WORDBREAK 0x4000
#define DT_ERASERECT 0x8000

#define DB_PATCOPY 0x0000
#define DB_INTERIOR 0x0008
#define DB_AREAATTRS 0x0010
#define DB_STANDARD 0x0100
#define DB_DLGBORDER 0x0200
#define DB_RAISED 0x0400
#define DB_DEPRESSED 0x0800

#define DRO_FILL 1
#define DRO_OUTLINE 2
#define DRO_OUTLINEFILL 3

// ---- Colours: indices into the default colour table
// -------------------------------------------------
#define CLR_FALSE (-5)
#define CLR_TRUE (-4)
#define CLR_DEFAULT (-3)
#define CLR_WHITE (-2)
#define CLR_BLACK (-1)
#define CLR_BACKGROUND 0
#define CLR_BLUE 1
#define CLR_RED 2
#define CLR_PINK 3
#define CLR_GREEN 4
#define CLR_CYAN 5
#define CLR_YELLOW 6
#define CLR_NEUTRAL 7
#define CLR_DARKGRAY 8
#define CLR_DARKBLUE 9
#define CLR_DARKRED 10
#define CLR_DARKPINK 11
#define CLR_DARKGREEN 12
#define CLR_DARKCYAN 13
#define CLR_BROWN 14
#define CLR_PALEGRAY 15

// ---- Presentation parameters
// ------------------------------------------------------------------------
#define PP_FOREGROUNDCOLOR 1L       // RGB, 4 bytes
#define PP_FOREGROUNDCOLORINDEX 2L  // colour index, 4 bytes
#define PP_BACKGROUNDCOLOR 3L
#define PP_BACKGROUNDCOLORINDEX 4L
#define PP_FONTNAMESIZE 15L  // "points.Face", e.g. "8.Helv", with its zero byte

// ---- Window positions
// ----------------------------------------------------------------------------------
#define SWP_SIZE 0x0001
#define SWP_MOVE 0x0002
#define SWP_ZORDER 0x0004
#define SWP_SHOW 0x0008
#define SWP_HIDE 0x0010
#define SWP_NOREDRAW 0x0020
#define SWP_NOADJUST 0x0040
#define SWP_ACTIVATE 0x0080
#define SWP_DEACTIVATE 0x0100
#define SWP_MINIMIZE 0x0400
#define SWP_MAXIMIZE 0x0800
#define SWP_RESTORE 0x1000

// ---- System values
// ---------------------------------------------------------------------------------------
#define SV_CXBORDER 3
#define SV_CYBORDER 4
#define SV_CXDLGFRAME 9
#define SV_CYDLGFRAME 10
#define SV_CXSCREEN 20
#define SV_CYSCREEN 21
#define SV_CXICON 38
#define SV_CYICON 39
#define SV_CYTITLEBAR 30

// ---- Message boxes and the alarm
// --------------------------------------------------------------------------
#define MB_OK 0x0000
#define MB_ICONHAND 0x0040
#define MB_ERROR MB_ICONHAND
#define MB_APPLMODAL 0x0000
#define MBID_OK 1
#define MBID_ERROR 0xFFFF

#define WA_WARNING 0
#define WA_NOTE 1
#define WA_ERROR 2

// ---- Anchor blocks and message queues
// ------------------------------------------------------------------------ The first WinInitialize
// of the process chooses the presentation: X11 when an X display can be opened, the text
// presentation otherwise. It also makes the layer the handler of requests to end the process
// (SIGTERM, SIGINT, SIGHUP): they post WM_CLOSE to the program's frame windows; with no frame
// window the process ends at once.
HAB WinInitialize(ULONG flOptions);
BOOL WinTerminate(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);  // cmsg 0: the default, a large queue
BOOL WinDestroyMsgQueue(HMQ hmq);

// ---- Windows
// ---------------------------------------------------------------------------------------------------
BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle,
                      ULONG cbWindowData);
HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                        PHWND phwndClient);
HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                     LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                     PVOID pCtlData, PVOID pPresParams);
BOOL WinDestroyWindow(HWND hwnd);
HWND WinWindowFromID(HWND hwndParent, ULONG id);
ULONG WinQueryWindowUShortId(HWND hwnd);  // the window's id
#define QW_PARENT 5
#define QW_OWNER 6
HWND WinQueryWindow(HWND hwnd, LONG lCode);
BOOL WinIsWindow(HAB hab, HWND hwnd);
BOOL WinIsWindowVisible(HWND hwnd);
BOOL WinQueryWindowRect(HWND hwnd, PRECTL prclDest);  // (0, 0, cx, cy)
BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp);         // for a frame: SWP_MINIMIZE/MAXIMIZE in fl
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
BOOL WinSetMultWindowPos(HAB hab, PSWP pswp, ULONG cswp);
// Safe from any thread: from a thread that does not own the window the change is
// carried to the owner's queue, in posting order.
BOOL WinShowWindow(HWND hwnd, BOOL fShow);
BOOL WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeChildren);
BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);
LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer);
LONG WinQuerySysValue(HWND hwndDeskTop, LONG iSysValue);
BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam);
// Reads a presentation parameter, the window's own or inherited from its parents;
// returns the number of bytes copied, 0 when none is set.
ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf,
                        ULONG fs);
#define QPF_NOINHERIT 0x0001

// ---- Messages
// ------------------------------------------------------------------------------------------------------
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Any thread; queues in posting order; FALSE only when the receiving queue is full.
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast);
MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg);
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// ---- Painting
// ---------------------------------------------------------------------------------------------------------
HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint);
BOOL WinEndPaint(HPS hps);
HPS WinGetPS(HWND hwnd);
BOOL WinReleasePS(HPS hps);
BOOL WinFillRect(HPS hps, PRECTL prcl, LONG lColor);
LONG WinDrawText(HPS hps, LONG cchText, PCCH lpchText, PRECTL prcl, LONG clrFore, LONG clrBack,
                 ULONG flCmd);
BOOL WinDrawBorder(HPS hps, PRECTL prcl, LONG cx, LONG cy, LONG clrFore, LONG clrBack, ULONG flCmd);
BOOL GpiSetColor(HPS hps, LONG lColor);
BOOL GpiMove(HPS hps, PPOINTL pptl);
LONG GpiBox(HPS hps, LONG lControl, PPOINTL pptlPoint, LONG lHRound, LONG lVRound);
BOOL GpiQueryFontMetrics(HPS hps, LONG lMetricsLength, PFONTMETRICS pfmMetrics);
#define GPI_ERROR 0
#define GPI_OK 1

// ---- Dialogs and message boxes
// -------------------------------------------------------------------------------------------
HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams);
MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult);
BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText);
// Modal: returns when the user has dismissed the box. Text presentation: one line
// "text: caption" on standard error, and MBID_OK at once.
ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle);
BOOL WinAlarm(HWND hwndDesktop, ULONG rgfType);

// ---- The program's resources
// ------------------------------------------------------------------------------------------------
// Compiled into the program (ui/resources/) and found by WinLoadDlg and by a frame
// created with FCF_ICON, for the module handle NULLHANDLE.
typedef struct _DLGITEMDEF {
  PCSZ pszClass;  // WC_STATIC, WC_BUTTON, WC_LISTBOX
  LONG id;        // -1 for items nobody addresses
  PCSZ pszText;   // for SS_ICON, the icon's resource id as "#1"
  ULONG flStyle;
  LONG x, y, cx, cy;      // dialog units, from the dialog's lower-left corner
  LONG lForegroundIndex;  // PP_FOREGROUNDCOLORINDEX, or CLR_DEFAULT for none
} DLGITEMDEF;

typedef struct _DLGTEMPLATEDEF {
  ULONG idDlg;
  PCSZ pszTitle;
  ULONG flStyle;      // window and frame styles of the dialog
  ULONG flCreate;     // frame creation flags
  LONG x, y, cx, cy;  // dialog units, from the desktop's lower-left corner
  PCSZ pszFont;       // PP_FONTNAMESIZE of the dialog, inherited by its items
  ULONG cItems;
  const DLGITEMDEF* pItems;
} DLGTEMPLATEDEF;

// A 16-colour icon: cy rows of cx characters, top row first. '0'-'9' and 'A'-'F' pick
// a colour of the classic 16-colour icon palette (0 black, 1 dark blue, 2 dark green,
// 3 dark cyan, 4 dark red, 5 dark magenta, 6 brown, 7 pale grey, 8 dark grey, 9 blue,
// A green, B cyan, C red, D magenta, E yellow, F white); '.' is transparent (the mask).
typedef struct _ICONDEF {
  ULONG idIcon;
  ULONG cx, cy;
  const char* const* apszRows;
} ICONDEF;

typedef struct _PMRESOURCES {
  ULONG cDialogs;
  const DLGTEMPLATEDEF* pDialogs;
  ULONG cIcons;
  const ICONDEF* pIcons;
} PMRESOURCES;

// Defined by the program; the layer holds an empty default for programs without one.
extern const PMRESOURCES ProgramResources;
