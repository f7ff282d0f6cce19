/*
 * Checks IsMailFile against a table of names, ignoring case: what follows the first dot decides,
 * so A.MO.TXT is mail and A.B.PKT is not.
 */
#include "mail/mail_filter.h"

#include <gtest/gtest.h>

struct NameCase {
  const char* pszName;
  int fMail;
};

TEST(MailFilter, TellsMailNamesByTheTailFromTheFirstDot) {
  // Two letters of a day are enough, so GAME.SAV passes through SA, while X.PK lacks the third
  // letter of PKT.
  const NameCase aCases[] = {
      {"BUNDLE.MO0", 1}, {"bundle.mo0", 1}, {"BUNDLE.SU9", 1}, {"0000FFFF.Tu3", 1}, {"X.WE1", 1},
      {"X.th7", 1},      {"X.FRZ", 1},      {"PACKET.PKT", 1}, {"packet.pkt", 1},   {"X.MO", 1},
      {"X.TUE", 1},      {"X.PKTX", 1},     {"GAME.SAV", 1},   {"A.MO.TXT", 1},     {".MO1", 1},
      {"A.B.PKT", 0},    {"README", 0},     {"", 0},           {"X.PK", 0},         {"X.M", 0},
      {"X.", 0},         {"X.TXT", 0},      {"X.PKG", 0},      {"XMO.TXT", 0},      {"X..MO", 0},
      {"X.mO1", 1},      {"X.sA", 1},
  };
  for (const NameCase& c : aCases) EXPECT_EQ(IsMailFile(c.pszName), c.fMail) << c.pszName;
}
