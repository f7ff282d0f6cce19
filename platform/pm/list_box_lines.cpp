// List boxes on standard output, whatever the display: every item, once, as one
// line, whether its window is shown or hidden. The owner draws the item into a
// presentation space that keeps the text and its colour.
#include "platform/pm/list_box.h"
#include "platform/pm/text/line_printer.h"

namespace pm {

void print_pending_lines(Window* w) {
  ListBox* lb = list_box_of(w);
  if (!lb) return;
  for (size_t i = 0; i < lb->items.size(); ++i) {
    if (lb->items[i].printed) continue;
    lb->items[i].printed = true;
    Capture capture;
    HPS hps = create_ps(w, {0, 0, 0, 0}, &capture);
    RECTL area = items_area(w);
    RECTL item{0, 0, std::max(lb->extent, area.xRight - area.xLeft), item_height_of(w, *lb)};
    bool drawn = owner_draws(w, hps, static_cast<LONG>(i), item);
    destroy_ps(hps);
    if ((lb = list_box_of(w)) == nullptr || i >= lb->items.size()) return;
    if (!drawn) {
      capture.text = lb->items[i].text;
      capture.colour = foreground_of(w);
    }
    pmdrv::text::print_line(capture.text.data(), static_cast<int>(capture.text.size()),
                            capture.colour, lb->items[i].fields);
  }
}

void print_pending_lines(Anchor* a) {
  if (!a) return;
  for (HWND hwnd : std::vector<HWND>(a->list_boxes)) print_pending_lines(find_window(hwnd));
}

}  // namespace pm
