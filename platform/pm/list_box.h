// The list box control's record, shared by its window procedure and the text
// presentation's line printer.
#pragma once

#include "platform/pm/model.h"

namespace pm {

struct ListItem {
  std::string text;
  ULONG handle = 0;
  bool printed = false;  // by the text presentation
  std::string fields;    // for the journal: LM_SETITEMFIELDS's strings, each with its zero byte
};

struct ListBox : ControlState {
  std::vector<ListItem> items;
  LONG top = 0;          // index of the first visible item
  LONG item_height = 0;  // 0: the font's line height
  LONG extent = 0;       // width the horizontal scroll bar covers
  LONG x_offset = 0;     // horizontal scroll position
};

ListBox* list_box_of(Window* w);
LONG item_height_of(Window* w, const ListBox& lb);
RECTL items_area(Window* w);  // the window without its scroll bars
// Asks the owner to draw item i into hps (owner-drawn list boxes); false when the
// owner leaves the drawing to the list box.
bool owner_draws(Window* w, HPS hps, LONG i, const RECTL& item);

}  // namespace pm
