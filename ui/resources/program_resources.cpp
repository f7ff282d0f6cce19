// The program's resources: dialog 10000, the start-up panel, and icon 1, the
// panel's and the main window's icon (an envelope).
#include "platform/pm.h"
#include "ui/splash.h"

// Dialog units, from the lower-left corner: the desktop's for the panel, the panel's
// for its items.
static const DLGITEMDEF SplashItems[] = {
    {WC_STATIC, IDT_PRODUCT_AREA, "", WS_VISIBLE | SS_TEXT, 8, 55, 202, 20, CLR_DEFAULT},
    {WC_STATIC, 1, "#1", WS_VISIBLE | WS_GROUP | SS_ICON, 10, 57, 20, 16, CLR_DEFAULT},
    {WC_STATIC, IDT_PRODUCT, "", WS_VISIBLE | WS_GROUP | SS_TEXT | DT_CENTER, 32, 62, 154, 8,
     CLR_RED},
    {WC_STATIC, IDT_NOTICE_AREA, "", WS_VISIBLE | SS_TEXT, 8, 23, 202, 25, CLR_DEFAULT},
    {WC_STATIC, -1, "TAVRO: a monitor for FidoNet mail",
     WS_VISIBLE | WS_GROUP | SS_TEXT | DT_CENTER, 8, 40, 198, 7, CLR_BLUE},
    {WC_STATIC, -1, "Moves received mail to the holding directory",
     WS_VISIBLE | WS_GROUP | SS_TEXT | DT_CENTER, 8, 32, 198, 7, CLR_BLUE},
    {WC_STATIC, -1, "and runs the mail processor after each batch",
     WS_VISIBLE | WS_GROUP | SS_TEXT | DT_CENTER, 8, 24, 198, 7, CLR_BLUE},
    {WC_BUTTON, 1, "OK", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, 90, 4, 40, 14,
     CLR_DEFAULT},
};

// The item count is computed from SplashItems, so an item added there needs no change here. The
// panel is 218 by 83 units and its items must fit inside: the upper framed area, for one, ends at
// 8 + 202 = 210 across and 55 + 20 = 75 up.
static const DLGTEMPLATEDEF ProgramDialogs[] = {
    {IDD_SPLASH, "", WS_VISIBLE | WS_CLIPSIBLINGS | FS_BORDER, FCF_NOBYTEALIGN, 80, 37, 218, 83,
     "8.Helv", sizeof SplashItems / sizeof SplashItems[0], SplashItems},
};

// One character per pixel, 32 strings of 32: six blank rows, twenty for the envelope, six blank
// rows. The compiler rejects a 33rd row, but a missing one becomes a null pointer and a row of the
// wrong length goes unnoticed, so keep both counts when editing.
static const char* const apszProgramIconRows[32] = {
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    ".000000000000000000000000000000.", ".088FFFFFFFFFFFFFFFFFFFFFFFF880.",
    ".0FF8FFFFFFFFFFFFFFFFFFFFFF8FF0.", ".0FFF8FFFFFFFFFFFFFFFFFFFF8FFF0.",
    ".0FFFF88FFFFFFFFFFFFFFFF88FFFF0.", ".0FFFFFF8FFFFFFFFFFFFFF8FFFFFF0.",
    ".0FFFFFFF8FFFFFFFFFFFF8FFFFFFF0.", ".0FFFFFFFF88FFFFFFFF88FFFFFFFF0.",
    ".0FFFFFFFFFF8FFFFFF8FFFFFFFFFF0.", ".0FFFFFFFFFFF8CCCC8FFFFFFFFFFF0.",
    ".0FFFFFFFF7FFFCCCCFFF7FFFFFFFF0.", ".0FFFFFFF7FFFFCCCCFFFF7FFFFFFF0.",
    ".0FFFFFF7FFFFFCCCCFFFFF7FFFFFF0.", ".0FFFFF7FFFFFFFFFFFFFFFF7FFFFF0.",
    ".0FFFF7FFFFFFFFFFFFFFFFFF7FFFF0.", ".0FFF7FFFFFFFFFFFFFFFFFFFF7FFF0.",
    ".0FF7FFFFFFFFFFFFFFFFFFFFFF7FF0.", ".0F7FFFFFFFFFFFFFFFFFFFFFFFF7F0.",
    ".07FFFFFFFFFFFFFFFFFFFFFFFFFF70.", ".000000000000000000000000000000.",
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
};

// The panel's SS_ICON item names this id with its text "#1", so the two change together. Both 32s
// must match the rows above.
static const ICONDEF ProgramIcons[] = {
    {1, 32, 32, apszProgramIconRows},
};

// Both counts are written by hand, unlike the item count: a dialog or icon added to its array
// stays outside the count until the number here is raised.
const PMRESOURCES ProgramResources = {1, ProgramDialogs, 1, ProgramIcons};
