// Message boxes. The text presentation prints them; on a display the box is built of
// model windows and runs its own message loop until it is dismissed, while its
// owner's window takes no input.
#include "platform/pm/model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pm {

namespace {

constexpr PCSZ kMessageBoxClass = "#MessageBox";
constexpr LONG kMargin = 12, kIcon = 32, kButtonWidth = 80, kButtonHeight = 26;
constexpr ULONG kTextId = 1, kOkId = DID_OK;

// A red disc with a white cross.
std::vector<uint32_t> error_icon() {
  std::vector<uint32_t> pixels(kIcon * kIcon, 0);
  for (int y = 0; y < kIcon; ++y) {
    for (int x = 0; x < kIcon; ++x) {
      int dx = 2 * x + 1 - kIcon, dy = 2 * y + 1 - kIcon;
      if (dx * dx + dy * dy > (kIcon - 2) * (kIcon - 2)) continue;
      bool cross = std::abs(std::abs(dx) - std::abs(dy)) < 5 && std::abs(dx) < kIcon / 2;
      pixels[y * kIcon + x] = cross ? 0xFFFFFFFFu : 0xFFFF0000u;
    }
  }
  return pixels;
}

// Input is handled inside the wait for the next queued message: a message of its own
// makes that wait return, so the box's loop sees the dismissal.
void dismiss(HWND hwnd) {
  if (Window* w = find_window(hwnd); w && w->top) w->top->dismissed = true;
  WinPostMsg(hwnd, WM_NULL, MPVOID, MPVOID);
}

MRESULT message_box_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_COMMAND:
    case WM_CLOSE:
      dismiss(hwnd);
      return nullptr;
    case WM_CHAR: {
      USHORT vk = SHORT2FROMMP(mp2);
      if (!(SHORT1FROMMP(mp1) & KC_KEYUP) && (vk == VK_ENTER || vk == VK_NEWLINE || vk == VK_ESC))
        dismiss(hwnd);
      return MRFROMLONG(TRUE);
    }
    case WM_PAINT: {
      Window* w = find_window(hwnd);
      RECTL r{0, 0, w->cx, w->cy};
      HPS hps = WinBeginPaint(hwnd, 0, nullptr);
      WinFillRect(hps, &r, CLR_PALEGRAY);
      if (w->style & MB_ICONHAND) {  // the class keeps the box style's icon
        std::vector<uint32_t> icon = error_icon();
        pmdrv::Rect at = surface_rect(
            w, RECTL{kMargin, w->cy - kMargin - kIcon, kMargin + kIcon, w->cy - kMargin});
        driver().icon(w->top->surface, at.x, at.y, icon.data(), kIcon, kIcon, visible_clip(w));
      }
      WinEndPaint(hps);
      return nullptr;
    }
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

ULONG run_box(Anchor* a, HWND owner, PCSZ text, PCSZ caption, ULONG style) {
  WinRegisterClass(a->hab, kMessageBoxClass, message_box_proc, 0, 0);
  pmdrv::Font* font = system_font(a);
  pmdrv::FontMetrics m = metrics_of(font);
  const bool icon = style & MB_ICONHAND;
  const LONG text_x = kMargin + (icon ? kIcon + kMargin : 0);
  const LONG text_cx =
      font ? driver().text_width(font, text, static_cast<int>(std::strlen(text))) : 0;
  // The caption is the message itself: the box is wide enough for the window
  // manager to show it whole in the title bar (its font is larger than ours, and its
  // buttons take room too).
  const LONG caption_cx =
      font ? driver().text_width(font, caption, static_cast<int>(std::strlen(caption))) : 0;
  const LONG cx = std::min<LONG>(
      std::max({240L, long(text_x + text_cx + kMargin), long(caption_cx * 3 / 2 + 120)}),
      std::max<LONG>(240, screen_width() - 40));
  const LONG body = std::max<LONG>(icon ? kIcon : 0, m.height);
  const LONG cy = kMargin + body + kMargin + kButtonHeight + kMargin;
  const LONG x = (screen_width() - cx) / 2, y = (screen_height() - cy) / 2;

  auto top = std::make_unique<TopLevel>();
  top->normal_x = x, top->normal_y = y, top->normal_cx = cx, top->normal_cy = cy;
  TopLevel* t = top.get();
  HWND box = create_window(HWND_DESKTOP, kMessageBoxClass, caption, style & MB_ICONHAND, x, y, cx,
                           cy, owner, HWND_TOP, 0, nullptr, std::move(top));
  if (!box) return MBID_ERROR;
  Window* owner_top = top_level_of(find_window(owner));
  pmdrv::TopLevelSpec wanted{};
  wanted.decoration = pmdrv::Decoration::MessageBox;
  wanted.title = caption;
  wanted.geometry = screen_rect(x, y, cx, cy);
  wanted.owner = owner_top ? owner_top->top->surface : nullptr;
  wanted.user = reinterpret_cast<void*>(static_cast<uintptr_t>(box));
  t->surface = driver().create(a->connection, wanted);
  create_window(box, WC_STATIC, text, WS_VISIBLE | SS_TEXT | DT_VCENTER, text_x,
                cy - kMargin - body, cx - text_x - kMargin, body, box, HWND_TOP, kTextId, nullptr,
                nullptr);
  HWND ok = create_window(box, WC_BUTTON, "OK", WS_VISIBLE | BS_PUSHBUTTON | BS_DEFAULT,
                          (cx - kButtonWidth) / 2, kMargin, kButtonWidth, kButtonHeight, box,
                          HWND_TOP, kOkId, nullptr, nullptr);
  a->focus = ok;

  const ULONG owner_style = owner_top ? owner_top->style : 0;
  if (owner_top) owner_top->style |= WS_DISABLED;
  set_window_pos(find_window(box), HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE);
  bool quit = false;
  QMSG qmsg;
  for (Window* w; (w = find_window(box)) && !w->top->dismissed;) {
    if (!get_message(a, &qmsg)) {
      quit = true;
      break;
    }
    WinDispatchMsg(a->hab, &qmsg);
  }
  if ((owner_top = top_level_of(find_window(owner))))
    owner_top->style = (owner_top->style & ~WS_DISABLED) | (owner_style & WS_DISABLED);
  WinDestroyWindow(box);
  if (quit) WinPostMsg(NULLHANDLE, WM_QUIT, MPVOID, MPVOID);
  return MBID_OK;
}

}  // namespace

}  // namespace pm

using namespace pm;

ULONG WinMessageBox(HWND, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG, ULONG flStyle) {
  const char* text = pszText ? pszText : "";
  const char* caption = pszCaption ? pszCaption : "";
  const pmdrv::Driver& d = driver();
  if (d.message_box) {
    d.message_box(any_connection(), text, caption);
    return MBID_OK;
  }
  Anchor* a = current_anchor();
  if (!a || !a->queue) return MBID_ERROR;
  return run_box(a, hwndOwner, text, caption, flStyle);
}
