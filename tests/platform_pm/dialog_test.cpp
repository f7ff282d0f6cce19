// Dialogs from a resource table: placement in dialog units, the creation parameter,
// drawing before WinLoadDlg returns, and dismissal by the default button.
#include "pm_fixture.h"

#include <algorithm>
#include <string>

namespace {

// The icon and the button share the id 1, so their order matters: looking up 1 is expected to find
// the button, the last item.
const DLGITEMDEF kItems[] = {
    {WC_STATIC, 10002, "", WS_VISIBLE | SS_TEXT, 8, 55, 202, 20, CLR_DEFAULT},
    {WC_STATIC, 1, "#1", WS_VISIBLE | WS_GROUP | SS_ICON, 10, 57, 20, 16, CLR_DEFAULT},
    {WC_STATIC, 10001, "", WS_VISIBLE | WS_GROUP | SS_TEXT | DT_CENTER, 32, 62, 154, 8, CLR_RED},
    {WC_BUTTON, 1, "OK", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, 90, 4, 40, 14,
     CLR_DEFAULT},
};
const DLGTEMPLATEDEF kDialogs[] = {{100, "", WS_VISIBLE | WS_CLIPSIBLINGS | FS_BORDER,
                                    FCF_NOBYTEALIGN, 80, 37, 218, 83, "8.Helv", 4, kItems}};
const char* const kIconRows[] = {"C.", ".C"};
const ICONDEF kIcons[] = {{1, 2, 2, kIconRows}};

std::vector<ULONG> dialog_seen;
std::string init_param;

MRESULT dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Recorded before the switch, so messages left to WinDefDlgProc, such as WM_PAINT, are listed
  // too.
  dialog_seen.push_back(msg);
  switch (msg) {
    case WM_INITDLG:
      init_param = static_cast<const char*>(PVOIDFROMMP(mp2));
      WinSetDlgItemText(hwnd, 10001, init_param.c_str());
      return nullptr;
    case WM_COMMAND:
      // Enter and the mouse click both end here: each must arrive as a push button command with
      // the id 1 before the dialog is dismissed.
      EXPECT_EQ(SHORT1FROMMP(mp1), 1);
      EXPECT_EQ(SHORT1FROMMP(mp2), CMDSRC_PUSHBUTTON);
      WinDismissDlg(hwnd, 1);
      return nullptr;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

class Dialog : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    // The list is global and outlives a test. It is emptied before WinLoadDlg, which already sends
    // messages; otherwise front() could be one from an earlier test.
    dialog_seen.clear();
    dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, dialog_proc, 0, 100,
                     const_cast<char*>("Fennick v1.11"));
    ASSERT_NE(dlg, 0u);
  }
  HWND dlg = 0;
};

}  // namespace

// Defined between the two unnamed namespaces, since inside them the name would be private to this
// file. Each count must match the table after it.
const PMRESOURCES ProgramResources = {1, kDialogs, 1, kIcons};

namespace {

TEST_F(Dialog, IsInitialisedAndDrawnBeforeItIsReturned) {
  EXPECT_EQ(init_param, "Fennick v1.11");
  EXPECT_TRUE(WinIsWindowVisible(dlg));
  ASSERT_FALSE(dialog_seen.empty());
  EXPECT_EQ(dialog_seen.front(), ULONG{WM_INITDLG});
  // The test has run no message loop, so this WM_PAINT can only have come during SetUp.
  EXPECT_NE(std::find(dialog_seen.begin(), dialog_seen.end(), WM_PAINT), dialog_seen.end());

  char text[32];
  WinQueryWindowText(WinWindowFromID(dlg, 10001), sizeof text, text);
  EXPECT_STREQ(text, "Fennick v1.11");
  char font[16] = {0};
  WinQueryPresParam(WinWindowFromID(dlg, 10001), PP_FONTNAMESIZE, 0, nullptr, sizeof font, font, 0);
  EXPECT_STREQ(font, "8.Helv");
}

TEST_F(Dialog, PlacesItemsInDialogUnitsOfTheSystemFont) {
  // The text presentation's font: 6 pixels a character, 13 a line.
  SWP swp;
  // Across, units * 6 / 4: 8 gives 12 and 202 gives 303. Up, units * 13 / 8, rounded to the
  // nearest pixel: 55 gives 89.375, so 89, and 20 gives 32.5, so 33. The dialog's 218 by 83 units
  // become 327 by 134.875, so 135.
  WinQueryWindowPos(WinWindowFromID(dlg, 10002), &swp);
  EXPECT_EQ(swp.x, 12);  // 8 units of a quarter character
  EXPECT_EQ(swp.y, 89);  // 55 units of an eighth line
  EXPECT_EQ(swp.cx, 303);
  EXPECT_EQ(swp.cy, 33);
  RECTL r;
  WinQueryWindowRect(dlg, &r);
  EXPECT_EQ(r.xRight, 327);
  EXPECT_EQ(r.yTop, 135);
}

TEST_F(Dialog, EnterPressesTheDefaultButton) {
  // The key goes to the dialog, not to the button; dialog_proc passes it on, and WinDefDlgProc has
  // to find the default button.
  WinSendMsg(dlg, WM_CHAR, MPFROMSHORT(KC_VIRTUALKEY), MPFROM2SHORT(0, VK_ENTER));
  EXPECT_FALSE(WinIsWindowVisible(dlg));
}

TEST_F(Dialog, AClickOnTheButtonCommandsTheOwner) {
  HWND ok = WinWindowFromID(dlg, 1);  // the top of the z-order: the button, not the icon
  // The press alone must leave the dialog up; the command comes with the release. The point (5, 5)
  // lies well inside the button, 60 by 23 pixels.
  WinSendMsg(ok, WM_BUTTON1DOWN, MPFROM2SHORT(5, 5), MPVOID);
  EXPECT_TRUE(WinIsWindowVisible(dlg));
  WinSendMsg(ok, WM_BUTTON1UP, MPFROM2SHORT(5, 5), MPVOID);
  EXPECT_FALSE(WinIsWindowVisible(dlg));
}

}  // namespace
