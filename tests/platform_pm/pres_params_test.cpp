// Presentation parameters: a child uses its parent's where it sets none of its own.
#include "pm_fixture.h"

#include <cstring>

namespace {

using PresParams = PmTest;

TEST_F(PresParams, ChildrenInheritWhatTheySetNoneOf) {
  // The client is the parent in this test: what is set on it is what its children can inherit.
  HWND client;
  CreateFrame(&client);
  WinSetPresParam(client, PP_FONTNAMESIZE, 7, const_cast<char*>("8.Helv"));
  ULONG grey = 0xCCCCCC, black = 0x000000;
  WinSetPresParam(client, PP_BACKGROUNDCOLOR, 4, &grey);
  WinSetPresParam(client, PP_FOREGROUNDCOLOR, 4, &black);
  HWND name = WinCreateWindow(client, WC_STATIC, "Gallowmere", WS_VISIBLE | SS_TEXT, 0, 0, 140, 16,
                              client, HWND_BOTTOM, 1, nullptr, nullptr);
  HWND session = WinCreateWindow(client, WC_STATIC, "Session Active", SS_TEXT, 0, 0, 140, 16,
                                 client, HWND_BOTTOM, 2, nullptr, nullptr);
  LONG red = CLR_RED;
  WinSetPresParam(session, PP_FOREGROUNDCOLORINDEX, 4, &red);

  struct Case {
    HWND hwnd;
    ULONG fs;
    ULONG expected_id;  // 0: none found
    LONG expected_value;
  };
  // name sets no colour and gets the client's black. session's own colour index wins over the
  // client's RGB value, though it is the other kind of parameter. QPF_NOINHERIT leaves name with
  // nothing and changes nothing for session.
  const Case cases[] = {
      {name, 0, PP_FOREGROUNDCOLOR, 0x000000},
      {session, 0, PP_FOREGROUNDCOLORINDEX, CLR_RED},
      {name, QPF_NOINHERIT, 0, 0},
      {session, QPF_NOINHERIT, PP_FOREGROUNDCOLORINDEX, CLR_RED},
  };
  for (const Case& c : cases) {
    ULONG id = 0;
    // Black is 0, so the value starts at something else: a query that wrote nothing could not pass
    // for one that found black.
    LONG value = -7;
    // Asks for either of two parameters at once; id tells which of them was found.
    ULONG n = WinQueryPresParam(c.hwnd, PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX, &id,
                                sizeof value, &value, c.fs);
    EXPECT_EQ(id, c.expected_id);
    EXPECT_EQ(n, c.expected_id ? 4u : 0u);
    if (c.expected_id) {
      EXPECT_EQ(value, c.expected_value);
    }
  }
  char font[32] = {0};
  // The length counts the closing NUL: six characters of "8.Helv" and one more make 7.
  EXPECT_EQ(WinQueryPresParam(session, PP_FONTNAMESIZE, 0, nullptr, sizeof font, font, 0), 7u);
  EXPECT_STREQ(font, "8.Helv");
}

TEST_F(PresParams, FontMetricsComeFromTheInheritedFont) {
  HWND client;
  CreateFrame(&client);
  WinSetPresParam(client, PP_FONTNAMESIZE, 7, const_cast<char*>("8.Helv"));
  // The list box sets no font itself, so the metrics below can only name Helv if the presentation
  // space took it from the client.
  HWND lb = WinCreateWindow(client, WC_LISTBOX, "", WS_VISIBLE, 0, 0, 0, 0, client, HWND_BOTTOM, 3,
                            nullptr, nullptr);
  FONTMETRICS fm;
  std::memset(&fm, 0, sizeof fm);
  HPS hps = WinGetPS(lb);
  EXPECT_TRUE(GpiQueryFontMetrics(hps, sizeof fm, &fm));
  WinReleasePS(hps);
  // The text presentation's fixed metrics.
  EXPECT_EQ(fm.lMaxBaselineExt, 13);
  EXPECT_EQ(fm.lAveCharWidth, 6);
  EXPECT_STREQ(fm.szFacename, "Helv");
  // The nominal size is in tenths of a point, so 8 points read as 80.
  EXPECT_EQ(fm.sNominalPointSize, 80);
}

}  // namespace
