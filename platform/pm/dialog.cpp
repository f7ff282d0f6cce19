// Dialogs from the program's resource templates. Dialog units become pixels through
// the system font: a quarter of its average character width across, an eighth of its
// line height up.
#include "platform/pm/model.h"

#include <cstring>

namespace pm {

namespace {

// The first entry with a matching id wins. Null means no match, and WinLoadDlg then returns 0
// before creating anything.
const DLGTEMPLATEDEF* find_template(ULONG id) {
  for (ULONG i = 0; i < ProgramResources.cDialogs; ++i)
    if (ProgramResources.pDialogs[i].idDlg == id) return &ProgramResources.pDialogs[i];
  return nullptr;
}

// Adding half the divisor before dividing rounds to the nearest pixel for values of zero or more.
// With an average width of 7, 5 units across give (35 + 2) / 4 = 9; with a height of 15, 5 units
// up give (75 + 4) / 8 = 9.
struct DialogUnits {
  LONG ave_width, height;
  LONG x(LONG du) const { return (du * ave_width + 2) / 4; }
  LONG y(LONG du) const { return (du * height + 4) / 8; }
};

// Looks at direct children only, in their list order, and takes the first button with BS_DEFAULT.
Window* default_button(Window* dlg) {
  for (HWND child : dlg->children) {
    Window* c = find_window(child);
    if (c && c->class_name == WC_BUTTON && (c->style & BS_DEFAULT)) return c;
  }
  return nullptr;
}

}  // namespace

}  // namespace pm

using namespace pm;

HWND WinLoadDlg(HWND, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE, ULONG idDlg, PVOID pCreateParams) {
  Anchor* a = current_anchor();
  const DLGTEMPLATEDEF* t = find_template(idDlg);
  if (!a || !t) return 0;
  // Units are measured in the system font even when the template names its own in pszFont, so that
  // font does not change the layout.
  pmdrv::FontMetrics m = metrics_of(system_font(a));
  const DialogUnits du{m.ave_char_width, m.height};
  const LONG x = du.x(t->x), y = du.y(t->y), cx = du.x(t->cx), cy = du.y(t->cy);

  auto top = std::make_unique<TopLevel>();
  top->dialog = true;
  top->normal_x = x, top->normal_y = y, top->normal_cx = cx, top->normal_cy = cy;
  // Ownership of the TopLevel moves into create_window, so this plain pointer is kept to fill in
  // the surface afterwards. It is used only once creation has succeeded.
  TopLevel* tl = top.get();
  // WS_VISIBLE is held back so that the dialog appears only after its items exist and WM_INITDLG
  // has been handled.
  HWND dlg = create_window(HWND_DESKTOP, WC_FRAME, t->pszTitle, t->flStyle & ~WS_VISIBLE, x, y, cx,
                           cy, hwndOwner, HWND_TOP, t->idDlg, nullptr, std::move(top));
  if (!dlg) return 0;
  if (t->pszFont)
    WinSetPresParam(dlg, PP_FONTNAMESIZE, static_cast<ULONG>(std::strlen(t->pszFont) + 1),
                    const_cast<char*>(t->pszFont));
  // The program's procedure goes in after creation, so it sees nothing sent while create_window
  // runs.
  find_window(dlg)->proc = pfnDlgProc ? pfnDlgProc : WinDefDlgProc;

  Window* owner_top = top_level_of(find_window(hwndOwner));
  pmdrv::TopLevelSpec wanted{};
  wanted.decoration = pmdrv::Decoration::Dialog;
  wanted.title = t->pszTitle ? t->pszTitle : "";
  // Template positions count from the bottom left of the screen, the driver's from the top left;
  // screen_rect converts.
  wanted.geometry = screen_rect(x, y, cx, cy);
  wanted.owner = owner_top ? owner_top->top->surface : nullptr;
  wanted.user = reinterpret_cast<void*>(static_cast<uintptr_t>(dlg));
  tl->surface = driver().create(a->connection, wanted);

  for (ULONG i = 0; i < t->cItems; ++i) {
    const DLGITEMDEF& item = t->pItems[i];
    // The dialog is both parent and owner of each item. The id is cut to 16 bits, so ids must stay
    // below 65536 to remain distinct. An item that fails to be created is skipped and the rest
    // still load.
    HWND hwnd = create_window(dlg, item.pszClass, item.pszText, item.flStyle, du.x(item.x),
                              du.y(item.y), du.x(item.cx), du.y(item.cy), dlg, HWND_TOP,
                              static_cast<USHORT>(item.id), nullptr, nullptr);
    LONG colour = item.lForegroundIndex;
    if (hwnd && colour != CLR_DEFAULT)
      WinSetPresParam(hwnd, PP_FOREGROUNDCOLORINDEX, sizeof colour, &colour);
  }
  // The answer is ignored. The handler may destroy the dialog, so the handle is looked up again
  // below instead of keeping a Window pointer across the call.
  send(find_window(dlg), WM_INITDLG, MPVOID, MPFROMP(pCreateParams));
  // The caller may sleep without reading its queue: the dialog is complete on return.
  if (Window* w = find_window(dlg); w && (t->flStyle & WS_VISIBLE)) {
    set_window_pos(w, HWND_TOP, 0, 0, 0, 0, SWP_SHOW);
    paint_now(w);
  }
  return dlg;
}

MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Window* dlg = find_window(hwndDlg);
  if (!dlg) return nullptr;
  switch (msg) {
    case WM_COMMAND:
      WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1));
      return nullptr;
    case WM_CLOSE:
      WinDismissDlg(hwndDlg, DID_CANCEL);
      return nullptr;
    case WM_PAINT: {
      RECTL r{0, 0, dlg->cx, dlg->cy};
      HPS hps = WinBeginPaint(hwndDlg, 0, nullptr);
      WinFillRect(hps, &r, CLR_BACKGROUND);
      WinEndPaint(hps);
      return nullptr;
    }
    case WM_CHAR: {
      // Key releases and plain characters return null, as not handled; only presses of virtual
      // keys go on.
      if ((SHORT1FROMMP(mp1) & KC_KEYUP) || !(SHORT1FROMMP(mp1) & KC_VIRTUALKEY)) return nullptr;
      USHORT vk = SHORT2FROMMP(mp2);
      Window* button = default_button(dlg);
      // The command is sent to the dialog instead of dismissing it here, so the program's own
      // procedure sees it first. Without a default button Enter does nothing.
      if ((vk == VK_ENTER || vk == VK_NEWLINE) && button)
        send(dlg, WM_COMMAND, MPFROMSHORT(button->id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
      else if (vk == VK_ESC)
        send(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, 0));
      return MRFROMLONG(TRUE);
    }
    default:
      return WinDefWindowProc(hwndDlg, msg, mp1, mp2);
  }
}

// Hides the dialog but does not destroy it: the window and its result stay readable. The result
// and the flag are stored before the hide, so whatever the hide sets off already finds them.
// Windows without a TopLevel, such as controls, are refused.
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult) {
  Window* dlg = find_window(hwndDlg);
  if (!dlg || !dlg->top) return FALSE;
  dlg->top->dialog_result = usResult;
  dlg->top->dismissed = true;
  return set_window_pos(dlg, 0, 0, 0, 0, 0, SWP_HIDE);
}

BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText) {
  return WinSetWindowText(WinWindowFromID(hwndDlg, idItem), pszText);
}
