/*
 * Feeds single modem lines to TakeCallerId and checks both its verdict on the line and what it
 * leaves in the CallerNumber setting.
 */
#include "serial/caller_id.h"

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "tests/support/fake_line.h"

TEST(CallerIdTest, LinesAndNumbers) {
  struct Row {
    std::string line;
    // 1 even when the line brings no number, as with NAME or an empty +CLIP; 0 when the keyword is
    // longer or not first.
    int caller_id;       // TakeCallerId's result
    // Quotes, control bytes and 0xFF are dropped, inner blanks kept; 493 digits are cut to 32.
    const char* number;  // CallerNumber afterwards; it starts as "old"
  } rows[] = {
      {"\nNMBR = 5551234", 1, "5551234"},
      {"NMBR=5551234", 1, "5551234"},
      {"CALLER NUMBER: 5551234", 1, "5551234"},
      {"+CLIP: \"5551234\",129", 1, "5551234"},
      {"+CLIP: \"+4930123\",145,,,\"ANNA\",0", 1, "+4930123"},
      {"+CLIP: 5551234,129", 1, "5551234"},
      {"DDN_NMBR= 5551234", 1, "5551234"},
      {"NMBR = P", 1, "P"},
      {"NMBR = O", 1, "O"},
      {"NMBR = \"555\x01" "12\x1b" "34\xff\"  ", 1, "5551234"},
      {"NMBR = 555 1234", 1, "555 1234"},
      {"NMBR = " + std::string(493, '7'), 1, "77777777777777777777777777777777"},
      {"+CLIP: \"\",128", 1, "old"},  // withheld: no number in it
      {"NMBR =", 1, "old"},
      {"NAME = BRINGHURST", 1, "old"},
      {"DATE = 0321", 1, "old"},
      {"TIME=1405", 1, "old"},
      {"MESG = 030735353531323334", 1, "old"},
      {"\nRING", 0, "old"},
      {"NMBRX = 1", 0, "old"},
      {"RING NMBR = 1", 0, "old"},
      {"", 0, "old"},
  };
  FakeLine line;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Set again for each row, so an earlier row's number cannot pass for this one's.
    SetSetting(g_settings.CallerNumber, "old");
    EXPECT_EQ(row.caller_id, TakeCallerId(row.line.c_str()));
    EXPECT_STREQ(row.number, SettingText(g_settings.CallerNumber));
  }
}
