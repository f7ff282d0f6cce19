// The list box control: items with texts and handles, owner drawing, and scrolling
// by scroll bar, mouse wheel and keyboard.
#include "platform/pm/list_box.h"

#include <algorithm>
#include <cstring>

namespace pm {

namespace {

constexpr LONG kScrollBarWidth = 15;
// Without a lower limit the thumb of a very long list would shrink to nothing.
constexpr LONG kMinThumb = 8;

// Counts whole rows: an area 100 high with items of 15 gives 6, though paint also draws the part
// of a seventh. The minimum of 1 keeps a page step from becoming 0 in a very low window.
LONG visible_rows(Window* w, const ListBox& lb) {
  RECTL area = items_area(w);
  return std::max<LONG>(1, (area.yTop - area.yBottom) / item_height_of(w, lb));
}

// An item is at least as wide as the area, so that its background reaches the right edge even when
// the texts are short.
LONG item_width(Window* w, const ListBox& lb) {
  RECTL area = items_area(w);
  return std::max(lb.extent, area.xRight - area.xLeft);
}

// Brings the top index into range, with the last page kept full: 20 items and 6 visible rows allow
// 0 to 14. Callers also pass the present top after the item count, item height or window size has
// changed, just to have it clamped.
void set_top(Window* w, ListBox& lb, LONG top) {
  LONG max_top = std::max<LONG>(0, static_cast<LONG>(lb.items.size()) - visible_rows(w, lb));
  top = std::clamp<LONG>(top, 0, max_top);
  // Repaints on a real move only; a caller that changes the items must invalidate the window
  // itself.
  if (top != lb.top) invalidate(w, nullptr);
  lb.top = top;
}

void set_x_offset(Window* w, ListBox& lb, LONG offset) {
  RECTL area = items_area(w);
  // With an extent of 500 and an area 185 wide the offset may go up to 315; when everything fits
  // it is held at 0.
  LONG max_offset = std::max<LONG>(0, lb.extent - (area.xRight - area.xLeft));
  offset = std::clamp<LONG>(offset, 0, max_offset);
  if (offset != lb.x_offset) invalidate(w, nullptr);
  lb.x_offset = offset;
}

// Where the thumb of a scroll bar of length `length` stands: start and size.
std::pair<LONG, LONG> thumb(LONG length, LONG position, LONG page, LONG total) {
  // When everything fits, the thumb fills the bar. This also keeps total - page above 0 for the
  // division below.
  if (total <= page || page <= 0) return {0, length};
  LONG size = std::max(kMinThumb, length * page / total);
  // The position is scaled over the room the thumb leaves free. For length 100, page 10 and total
  // 50 the size is 20; position 20 starts at 80 * 20 / 40 = 40, and the last position, 40, starts
  // at 80, so the thumb touches the end.
  return {(length - size) * position / (total - page), size};
}

void draw_scroll_bar(HPS hps, RECTL bar, LONG position, LONG page, LONG total, bool vertical) {
  WinFillRect(hps, &bar, CLR_PALEGRAY);
  LONG length = vertical ? bar.yTop - bar.yBottom : bar.xRight - bar.xLeft;
  auto [start, size] = thumb(length, position, page, total);
  RECTL t = bar;
  if (vertical) {
    // y grows upwards while the list runs downwards, so the start is taken off the top edge.
    t.yTop = bar.yTop - start;
    t.yBottom = t.yTop - size;
  } else {
    t.xLeft = bar.xLeft + start;
    t.xRight = t.xLeft + size;
  }
  WinDrawBorder(hps, &t, 1, 1, CLR_DARKGRAY, CLR_WHITE, DB_RAISED);
}

void paint(Window* w, ListBox& lb) {
  HPS hps = WinBeginPaint(w->hwnd, 0, nullptr);
  RECTL area = items_area(w);
  WinFillRect(hps, &area, CLR_BACKGROUND);
  const LONG height = item_height_of(w, lb), width = item_width(w, lb);
  const LONG count = static_cast<LONG>(lb.items.size());
  // y is the top edge of row i. The loop goes on while that edge is above the bottom of the area,
  // so a last row that fits only in part is still drawn.
  for (LONG i = lb.top, y = area.yTop; i < count && y > area.yBottom; ++i, y -= height) {
    RECTL item{area.xLeft - lb.x_offset, y - height, area.xLeft - lb.x_offset + width, y};
    // Cutting to the items area keeps a partly visible row, or one shifted by x_offset, from
    // painting over the scroll bars.
    pmdrv::Rect clip = intersect(w->painting.value_or(visible_clip(w)), surface_rect(w, area));
    // Each item gets a presentation space of its own, clipped to its rectangle, so an owner's
    // drawing cannot spill into the neighbouring rows.
    HPS item_ps = create_ps(w, intersect(clip, surface_rect(w, item)), nullptr);
    if (!owner_draws(w, item_ps, i, item))
      WinDrawText(item_ps, -1, lb.items[i].text.c_str(), &item, CLR_DEFAULT, CLR_BACKGROUND,
                  DT_LEFT | DT_VCENTER | DT_ERASERECT);
    destroy_ps(item_ps);
  }
  RECTL vbar{area.xRight, area.yBottom, w->cx, w->cy};
  draw_scroll_bar(hps, vbar, lb.top, visible_rows(w, lb), count, true);
  if (w->style & LS_HORZSCROLL) {
    RECTL hbar{0, 0, area.xRight, area.yBottom};
    draw_scroll_bar(hps, hbar, lb.x_offset, area.xRight - area.xLeft, lb.extent, false);
  }
  WinEndPaint(hps);
}

// An unknown command gives a step of 0 and so changes nothing; set_top and set_x_offset stop a
// step that would go past either end.
void scroll(Window* w, ListBox& lb, bool vertical, USHORT command) {
  if (vertical) {
    LONG page = visible_rows(w, lb);
    LONG step = command == SB_LINEUP     ? -1
                : command == SB_LINEDOWN ? 1
                : command == SB_PAGEUP   ? -page
                : command == SB_PAGEDOWN ? page
                                         : 0;
    set_top(w, lb, lb.top + step);
  } else {
    RECTL area = items_area(w);
    LONG line = std::max(1, metrics_of(font_of(w)).ave_char_width);
    LONG page = area.xRight - area.xLeft;
    LONG step = command == SB_LINELEFT    ? -line
                : command == SB_LINERIGHT ? line
                : command == SB_PAGELEFT  ? -page
                : command == SB_PAGERIGHT ? page
                                          : 0;
    set_x_offset(w, lb, lb.x_offset + step);
  }
}

// A click on a scroll bar pages towards the click.
void click(Window* w, ListBox& lb, LONG x, LONG y) {
  RECTL area = items_area(w);
  if (x >= area.xRight && y >= area.yBottom) {
    // The same thumb computation as in draw_scroll_bar, so the click is judged against what is on
    // screen. With a thumb from 40 to 60, a click at 70 pages down and one at 50 does nothing.
    auto [start, size] =
        thumb(area.yTop - area.yBottom, lb.top, visible_rows(w, lb), lb.items.size());
    LONG from_top = area.yTop - y;
    if (from_top < start) scroll(w, lb, true, SB_PAGEUP);
    if (from_top >= start + size) scroll(w, lb, true, SB_PAGEDOWN);
  } else if ((w->style & LS_HORZSCROLL) && y < area.yBottom && x < area.xRight) {
    auto [start, size] =
        thumb(area.xRight - area.xLeft, lb.x_offset, area.xRight - area.xLeft, lb.extent);
    if (x < start) scroll(w, lb, false, SB_PAGELEFT);
    if (x >= start + size) scroll(w, lb, false, SB_PAGERIGHT);
  }
}

// A scrolling key counts as used even when the list is already at its end, so it is not passed on
// to the parent window.
bool key(Window* w, ListBox& lb, USHORT vk) {
  LONG last = static_cast<LONG>(lb.items.size());
  switch (vk) {
    case VK_UP:
      scroll(w, lb, true, SB_LINEUP);
      return true;
    case VK_DOWN:
      scroll(w, lb, true, SB_LINEDOWN);
      return true;
    case VK_PAGEUP:
      scroll(w, lb, true, SB_PAGEUP);
      return true;
    case VK_PAGEDOWN:
      scroll(w, lb, true, SB_PAGEDOWN);
      return true;
    case VK_HOME:
      set_top(w, lb, 0);
      return true;
    case VK_END:
      // One past the last item, which set_top reduces to the top of the last full page.
      set_top(w, lb, last);
      return true;
    case VK_LEFT:
      scroll(w, lb, false, SB_LINELEFT);
      return true;
    case VK_RIGHT:
      scroll(w, lb, false, SB_LINERIGHT);
      return true;
    default:
      return false;
  }
}

MRESULT insert_item(Window* w, ListBox& lb, SHORT index, const char* text) {
  const LONG count = static_cast<LONG>(lb.items.size());
  // Indexes travel through the messages as SHORT, so the count must not go beyond 0x7FFF.
  if (count >= 0x7FFF) return MRFROMLONG(LIT_MEMERROR);
  LONG at = index;
  if (index == LIT_END) {
    at = count;
  } else if (index == LIT_SORTASCENDING) {
    std::string t = text ? text : "";
    // The search needs a list that is already in ascending order and compares plain bytes. An
    // equal text goes in front of the existing one: "c" put into "a", "c" lands at 1.
    at =
        std::lower_bound(lb.items.begin(), lb.items.end(), t,
                         [](const ListItem& item, const std::string& s) { return item.text < s; }) -
        lb.items.begin();
  } else if (index < 0 || index > count) {
    return MRFROMLONG(LIT_ERROR);
  }
  try {
    lb.items.insert(lb.items.begin() + at, ListItem{text ? text : "", 0, false, {}});
  } catch (const std::bad_alloc&) {
    return MRFROMLONG(LIT_MEMERROR);
  }
  if (w->style & LS_OWNERDRAW) {
    // The owner is asked after the insertion, so the index it gets already exists. The high half
    // of its answer is the item's width; extent grows to the widest item and is not reduced when
    // items are deleted.
    MRESULT size = WinSendMsg(w->owner, WM_MEASUREITEM, MPFROMSHORT(w->id), MPFROMSHORT(at));
    lb.extent = std::max<LONG>(lb.extent, SHORT2FROMMR(size));
  }
  invalidate(w, nullptr);
  return MRFROMLONG(at);
}

// An environment block's strings with their zero bytes, without the closing one.
std::string fields_block(const char* block) {
  if (!block) return {};
  // Each step passes one string and its zero byte, until an empty string ends the block. The
  // strings "A=1" and "B=2" give 8 characters.
  const char* end = block;
  while (*end) end += std::strlen(end) + 1;
  return std::string(block, end);
}

// Returns the number of items left; with an invalid index nothing is removed and the count comes
// back unchanged.
MRESULT delete_item(Window* w, ListBox& lb, LONG i) {
  if (i < 0 || i >= static_cast<LONG>(lb.items.size())) return MRFROMLONG(lb.items.size());
  // Must come before the erase, or an item not yet printed would be lost to standard output.
  print_pending_lines(w);
  lb.items.erase(lb.items.begin() + i);
  // Removing an item above the view moves the rest up by one, so the top index follows to keep the
  // same items in sight.
  if (i < lb.top) --lb.top;
  set_top(w, lb, lb.top);
  invalidate(w, nullptr);
  return MRFROMLONG(lb.items.size());
}

}  // namespace

ListBox* list_box_of(Window* w) {
  return w ? dynamic_cast<ListBox*>(w->control.get()) : nullptr;
}

// The result is at least 1, because visible_rows divides by it.
LONG item_height_of(Window* w, const ListBox& lb) {
  if (lb.item_height > 0) return lb.item_height;
  return std::max(1, metrics_of(font_of(w)).height);
}

RECTL items_area(Window* w) {
  LONG bottom = (w->style & LS_HORZSCROLL) ? kScrollBarWidth : 0;
  // A window of 200 by 100 with a horizontal bar gives x 0 to 185 and y 15 to 100. The limits keep
  // the rectangle from turning inside out in a window smaller than its bars.
  return RECTL{0, std::min(bottom, w->cy), std::max<LONG>(0, w->cx - kScrollBarWidth), w->cy};
}

// Item i must exist; it is not checked here. The OWNERITEM lives on this stack, which works
// because WinSendMsg returns only after the owner has answered. A null answer means the owner did
// not draw.
bool owner_draws(Window* w, HPS hps, LONG i, const RECTL& item) {
  ListBox* lb = list_box_of(w);
  if (!lb || !(w->style & LS_OWNERDRAW)) return false;
  OWNERITEM oi{};
  oi.hwnd = w->hwnd;
  oi.hps = hps;
  oi.rclItem = item;
  oi.idItem = i;
  oi.hItem = lb->items[i].handle;
  return WinSendMsg(w->owner, WM_DRAWITEM, MPFROMSHORT(w->id), MPFROMP(&oi)) != nullptr;
}

MRESULT list_box_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Window* w = find_window(hwnd);
  // Handled before the lookup below, since the control's state does not exist until now. The entry
  // in list_boxes is what lets print_pending_lines find this window from its anchor.
  if (msg == WM_CREATE) {
    w->control = std::make_unique<ListBox>();
    w->anchor->list_boxes.push_back(hwnd);
    return nullptr;
  }
  ListBox* lb = list_box_of(w);
  if (!lb) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  const LONG count = static_cast<LONG>(lb->items.size());
  // The cast keeps the sign, so 0xFFFF becomes -1 and fails the range check instead of looking
  // like a large index.
  const LONG i = static_cast<SHORT>(SHORT1FROMMP(mp1));
  const bool valid = i >= 0 && i < count;
  switch (msg) {
    case LM_INSERTITEM:
      return insert_item(w, *lb, static_cast<SHORT>(i), static_cast<const char*>(mp2));
    case LM_DELETEITEM:
      return delete_item(w, *lb, i);
    case LM_DELETEALL:
      // Prints what is still pending before the texts are gone.
      print_pending_lines(w);
      lb->items.clear();
      lb->top = 0;
      invalidate(w, nullptr);
      return MRFROMLONG(TRUE);
    case LM_QUERYITEMCOUNT:
      return MRFROMLONG(count);
    case LM_SETITEMHANDLE:
      if (valid) lb->items[i].handle = ULONGFROMMP(mp2);
      return MRFROMLONG(valid);
    case LM_SETITEMFIELDS:
      if (valid) lb->items[i].fields = fields_block(static_cast<const char*>(mp2));
      return MRFROMLONG(valid);
    case LM_QUERYITEMHANDLE:
      return MRFROMLONG(valid ? lb->items[i].handle : 0);
    case LM_SETITEMTEXT:
      if (valid) lb->items[i].text = mp2 ? static_cast<const char*>(mp2) : "";
      invalidate(w, nullptr);
      return MRFROMLONG(valid);
    case LM_QUERYITEMTEXTLENGTH:
      return MRFROMLONG(valid ? static_cast<LONG>(lb->items[i].text.size()) : LIT_ERROR);
    case LM_QUERYITEMTEXT: {
      LONG max = SHORT2FROMMP(mp1);
      auto* buffer = static_cast<char*>(mp2);
      if (!valid || !buffer || max <= 0) return MRFROMLONG(0);
      const std::string& text = lb->items[i].text;
      // One byte is kept for the closing zero: with max 4, "hello" is copied as "hel" and 3 is
      // returned.
      LONG n = std::min<LONG>(max - 1, static_cast<LONG>(text.size()));
      std::memcpy(buffer, text.data(), n);
      buffer[n] = '\0';
      return MRFROMLONG(n);
    }
    case LM_SETITEMHEIGHT:
      if (LONGFROMMP(mp1) <= 0) return MRFROMLONG(FALSE);
      lb->item_height = LONGFROMMP(mp1);
      // Lower items mean more visible rows and so a smaller highest top index.
      set_top(w, *lb, lb->top);
      invalidate(w, nullptr);
      return MRFROMLONG(TRUE);
    case LM_SETTOPINDEX:
      set_top(w, *lb, i);
      return MRFROMLONG(TRUE);
    case LM_QUERYTOPINDEX:
      return MRFROMLONG(count ? lb->top : LIT_NONE);
    case LM_QUERYSELECTION:
      return MRFROMLONG(LIT_NONE);
    case LM_SELECTITEM:
      return MRFROMLONG(FALSE);
    case WM_SIZE:
      // A larger window shows more, so the old positions may now lie too far along: with 20 items,
      // growing from 6 to 10 rows lowers the limit from 14 to 10.
      set_top(w, *lb, lb->top);
      set_x_offset(w, *lb, lb->x_offset);
      return nullptr;
    case WM_PAINT:
      paint(w, *lb);
      return nullptr;
    case WM_VSCROLL:
    case WM_HSCROLL:
      scroll(w, *lb, msg == WM_VSCROLL, SHORT2FROMMP(mp2));
      return nullptr;
    case WM_BUTTON1DOWN:
      click(w, *lb, static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1)));
      return MRFROMLONG(TRUE);
    case WM_CHAR:
      // Key releases and plain characters go to the default procedure, which offers them to the
      // parent.
      if (!(SHORT1FROMMP(mp1) & KC_KEYUP) && (SHORT1FROMMP(mp1) & KC_VIRTUALKEY) &&
          key(w, *lb, SHORT2FROMMP(mp2)))
        return MRFROMLONG(TRUE);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace pm
