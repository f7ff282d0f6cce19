// The push button: a click on it, or Enter or the space bar while it has the focus,
// sends WM_COMMAND with its id to its owner.
#include "platform/pm/model.h"

namespace pm {

namespace {

struct Button : ControlState {
  // True from the press until the release; it also selects the sunken border.
  bool pressed = false;
};

// The owner handles the message before this returns and may destroy the button, so callers must
// not use the window or its record afterwards.
void command(Window* w) {
  WinSendMsg(w->owner, WM_COMMAND, MPFROMSHORT(w->id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
}

void paint(Window* w, const Button& b) {
  RECTL r{0, 0, w->cx, w->cy};
  HPS hps = WinBeginPaint(w->hwnd, 0, nullptr);
  WinFillRect(hps, &r, CLR_BACKGROUND);
  if (w->style & BS_DEFAULT) {
    WinDrawBorder(hps, &r, 1, 1, CLR_BLACK, CLR_BLACK, 0);
    // The black frame of a default button takes one pixel on each side and the raised border moves
    // inside it: an 80 by 24 button leaves 1, 1 to 79, 23.
    r = RECTL{r.xLeft + 1, r.yBottom + 1, r.xRight - 1, r.yTop - 1};
  }
  WinDrawBorder(hps, &r, 2, 2, CLR_DARKGRAY, CLR_WHITE, b.pressed ? DB_DEPRESSED : DB_RAISED);
  WinDrawText(hps, -1, w->text.c_str(), &r, CLR_DEFAULT, CLR_BACKGROUND, DT_CENTER | DT_VCENTER);
  WinEndPaint(hps);
}

}  // namespace

MRESULT button_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Window* w = find_window(hwnd);
  if (msg == WM_CREATE) {
    w->control = std::make_unique<Button>();
    return nullptr;
  }
  auto* b = dynamic_cast<Button*>(w->control.get());
  // Messages that arrive before WM_CREATE has attached the record get the default handling.
  if (!b) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_PAINT:
      paint(w, *b);
      return nullptr;
    case WM_BUTTON1DOWN:
      b->pressed = true;
      invalidate(w, nullptr);
      return MRFROMLONG(TRUE);
    case WM_BUTTON1UP: {
      // A release without a press on this button is swallowed and sends no command.
      if (!b->pressed) return MRFROMLONG(TRUE);
      b->pressed = false;
      invalidate(w, nullptr);
      // The halves are unsigned and must be cast to become negative again: 0xFFFB is -5, a release
      // left of the button, which cancels the click.
      LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
      if (x >= 0 && y >= 0 && x < w->cx && y < w->cy) command(w);
      return MRFROMLONG(TRUE);
    }
    case WM_CHAR: {
      USHORT vk = SHORT2FROMMP(mp2);
      // Only the press of a virtual key counts, so letting the key go does not send a second
      // command.
      bool down = !(SHORT1FROMMP(mp1) & KC_KEYUP) && (SHORT1FROMMP(mp1) & KC_VIRTUALKEY);
      if (down && (vk == VK_ENTER || vk == VK_NEWLINE || vk == VK_SPACE)) {
        command(w);
        return MRFROMLONG(TRUE);
      }
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace pm
