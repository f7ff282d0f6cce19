// The list box: answers to its messages, owner drawing, and scrolling.
#include "pm_fixture.h"

#include <cstring>
#include <string>

namespace {

class ListBox : public PmTest {
 protected:
  // The client is both parent and owner of the list box, so the owner's messages, WM_MEASUREITEM
  // and WM_DRAWITEM, go to the client, where answer can take them.
  HWND Create(ULONG style, LONG cx, LONG cy) {
    frame = CreateFrame(&client);
    return WinCreateWindow(client, WC_LISTBOX, "", WS_VISIBLE | style, 0, 0, cx, cy, client,
                           HWND_BOTTOM, 3, nullptr, nullptr);
  }
  static LONG Send(HWND lb, ULONG msg, MPARAM mp1, MPARAM mp2 = MPVOID) {
    return LONGFROMMR(WinSendMsg(lb, msg, mp1, mp2));
  }
  void Fill(HWND lb, int n) {
    for (int i = 0; i < n; ++i) {
      std::string text = "item " + std::to_string(i);
      Send(lb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(text.c_str()));
    }
  }
  // The item ids and rectangles of the WM_DRAWITEM messages seen since the last call.
  std::vector<std::pair<LONG, RECTL>> TakeDrawn() {
    std::vector<std::pair<LONG, RECTL>> out;
    // The swap leaves drawn empty, so each call returns only what was drawn since the one before.
    out.swap(drawn);
    return out;
  }
  // The owner measures items 600 pixels wide and leaves their drawing to the list box.
  void RecordDrawing() {
    // The measure packs the height 10 in the low half and the width 600 in the high half. Messages
    // other than these two get nullopt, which is no answer of the test's own.
    answer = [this](HWND, ULONG msg, MPARAM, MPARAM mp2) -> std::optional<MRESULT> {
      if (msg == WM_MEASUREITEM) return MRFROM2SHORT(10, 600);
      if (msg != WM_DRAWITEM) return std::nullopt;
      auto* oi = static_cast<POWNERITEM>(PVOIDFROMMP(mp2));
      drawn.emplace_back(oi->idItem, oi->rclItem);
      return MRFROMLONG(FALSE);
    };
  }

  HWND frame = 0, client = 0;
  std::vector<std::pair<LONG, RECTL>> drawn;
};

TEST_F(ListBox, AnswersItsMessages) {
  HWND lb = Create(0, 100, 100);
  struct Step {
    ULONG msg;
    MPARAM mp1, mp2;
    LONG expected;
  };
  // The steps run on one list and build on each other. The three inserts give first, alpha, beta;
  // index 7 lies past the end and is refused, so the count stays 3. The handle set on alpha at
  // index 1 is found at index 0 once first is deleted. A delete answers with the number of items
  // left, and deleting the missing index 9 leaves it at 2.
  const Step steps[] = {
      {LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("alpha"), 0},
      {LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("beta"), 1},
      {LM_INSERTITEM, MPFROMSHORT(0), MPFROMP("first"), 0},
      {LM_INSERTITEM, MPFROMSHORT(7), MPFROMP("nowhere"), LIT_ERROR},
      {LM_QUERYITEMCOUNT, MPVOID, MPVOID, 3},
      {LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(2), MPVOID, 4},
      {LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(3), MPVOID, LIT_ERROR},
      {LM_SETITEMHANDLE, MPFROMSHORT(1), MPFROMLONG(0xCAFE), TRUE},
      {LM_QUERYITEMHANDLE, MPFROMSHORT(1), MPVOID, 0xCAFE},
      {LM_DELETEITEM, MPFROMSHORT(0), MPVOID, 2},
      {LM_DELETEITEM, MPFROMSHORT(9), MPVOID, 2},
      {LM_QUERYITEMHANDLE, MPFROMSHORT(0), MPVOID, 0xCAFE},
      {LM_DELETEITEM, MPFROMSHORT(1), MPVOID, 1},
      {LM_DELETEITEM, MPFROMSHORT(0), MPVOID, 0},
      {LM_QUERYTOPINDEX, MPVOID, MPVOID, LIT_NONE},
  };
  for (const Step& s : steps)
    EXPECT_EQ(Send(lb, s.msg, s.mp1, s.mp2), s.expected) << "message 0x" << std::hex << s.msg;
}

TEST_F(ListBox, QueryItemTextCountsTheTerminator) {
  HWND lb = Create(0, 100, 100);
  Send(lb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("Waiting for mail"));
  char buffer[8];
  // The filling shows where writing stops: a limit of 5 allows four characters and the zero in
  // buffer[4], and buffer[5] must still be 'x'.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(Send(lb, LM_QUERYITEMTEXT, MPFROM2SHORT(0, 5), MPFROMP(buffer)), 4);
  EXPECT_STREQ(buffer, "Wait");
  EXPECT_EQ(buffer[5], 'x');
}

TEST_F(ListBox, TopIndexKeepsTheLastPageFull) {
  HWND lb = Create(0, 100, 50);
  Send(lb, LM_SETITEMHEIGHT, MPFROMLONG(10));
  Fill(lb, 20);
  // Five items of height 10 fill the 50 pixels, so the largest top index is 20 - 5 = 15 and the 19
  // asked for is cut to that. With one item deleted the limit falls to 19 - 5 = 14, and the top
  // must follow.
  Send(lb, LM_SETTOPINDEX, MPFROMSHORT(19));
  EXPECT_EQ(Send(lb, LM_QUERYTOPINDEX, MPVOID), 15);
  Send(lb, LM_DELETEITEM, MPFROMSHORT(0));
  EXPECT_EQ(Send(lb, LM_QUERYTOPINDEX, MPVOID), 14);
  Send(lb, WM_CHAR, MPFROMSHORT(KC_VIRTUALKEY), MPFROM2SHORT(0, VK_HOME));
  EXPECT_EQ(Send(lb, LM_QUERYTOPINDEX, MPVOID), 0);
  // A page is the five items that fit, so the top goes from 0 to 5, and the line up after it makes
  // 4.
  Send(lb, WM_CHAR, MPFROMSHORT(KC_VIRTUALKEY), MPFROM2SHORT(0, VK_PAGEDOWN));
  EXPECT_EQ(Send(lb, LM_QUERYTOPINDEX, MPVOID), 5);
  Send(lb, WM_VSCROLL, MPVOID, MPFROM2SHORT(0, 1 /* one line up */));
  EXPECT_EQ(Send(lb, LM_QUERYTOPINDEX, MPVOID), 4);
}

TEST_F(ListBox, OwnerDrawsEachVisibleItemOnceFromTheTop) {
  HWND lb = Create(LS_OWNERDRAW, 100, 30);
  Send(lb, LM_SETITEMHEIGHT, MPFROMLONG(10));
  RecordDrawing();
  Fill(lb, 5);
  WinShowWindow(frame, TRUE);
  // The text presentation has every item drawn once, as a line, when the frame shows.
  EXPECT_EQ(TakeDrawn().size(), 5u);
  // The paint itself reaches only the items in view: three of height 10 in a box 30 high, out of
  // the five inserted.
  RunUntilIdle();
  auto items = TakeDrawn();
  ASSERT_EQ(items.size(), 3u);
  for (LONG i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].first, i);
    // The y axis points up, so item 0 spans 20 to 30, item 1 10 to 20 and item 2 0 to 10.
    EXPECT_EQ(items[i].second.yTop, 30 - 10 * i);
    EXPECT_EQ(items[i].second.yBottom, 20 - 10 * i);
    EXPECT_EQ(items[i].second.xLeft, 0);
    EXPECT_EQ(items[i].second.xRight, 600);  // the measured extent, wider than the box
  }
  // An invalid list box is drawn again, once.
  WinInvalidateRect(lb, nullptr, FALSE);
  // Both calls come before the loop runs and must merge into one paint: three items drawn, not
  // six.
  WinInvalidateRect(lb, nullptr, FALSE);
  RunUntilIdle();
  EXPECT_EQ(TakeDrawn().size(), 3u);
}

TEST_F(ListBox, ScrollsAcrossTheMeasuredExtent) {
  HWND lb = Create(LS_OWNERDRAW | LS_HORZSCROLL, 115, 45);
  Send(lb, LM_SETITEMHEIGHT, MPFROMLONG(10));
  RecordDrawing();
  Fill(lb, 1);
  WinShowWindow(frame, TRUE);
  RunUntilIdle();
  // Drops the drawing caused by showing the frame, so that what is counted below comes from the
  // scroll alone.
  TakeDrawn();
  Send(lb, WM_HSCROLL, MPVOID, MPFROM2SHORT(0, 4 /* a page right */));
  RunUntilIdle();
  auto items = TakeDrawn();
  ASSERT_EQ(items.size(), 1u);
  // One page is the 100 pixels left of 115 beside the scroll bar. The 600 pixel item moves left by
  // that much, from 0..600 to -100..500.
  EXPECT_EQ(items[0].second.xLeft, -100);  // the box without its vertical scroll bar
  EXPECT_EQ(items[0].second.xRight, 500);
  EXPECT_EQ(items[0].second.yTop, 45);
}

}  // namespace
