/*
 * Checks two ways in which settings get their values: SetSetting on a single slot and InitDefaults
 * on the global g_settings. An absent setting is a slot without a value, not an empty string, so
 * the tests ask has_value() for it.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

TEST(SetSetting, StoresTextWithoutLeadingWhitespaceAndEmptyAsAbsent) {
  struct Row {
    const char* name;
    const char* text;
    const char* stored;  // nullptr: absent
  } rows[] = {
      {"plain", "abc", "abc"},
      {"leading blanks go, trailing stay", "  abc ", "abc "},
      {"three spaces", "   ", nullptr},
      {"empty", "", nullptr},
      {"every whitespace byte", " \t\n\v\f\r", nullptr},
      {"high bytes are not whitespace", "\xa0x", "\xa0x"},
      {"null text", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The slot starts filled, so a row that expects absence proves that the old value was cleared.
    SettingString slot = std::string("old");
    EXPECT_EQ(0, SetSetting(slot, row.text));
    if (row.stored) {
      // ASSERT leaves the test here, before an empty slot could be dereferenced.
      ASSERT_TRUE(slot.has_value());
      EXPECT_EQ(row.stored, *slot);
    } else {
      EXPECT_FALSE(slot.has_value());
    }
  }
}

TEST(InitDefaults, PutsTheDefaultTextsAndLeavesTheRestAbsent) {
  // g_settings outlives each test, so values left by an earlier one must go before the defaults
  // are judged.
  ResetSettings();
  ASSERT_EQ(0, InitDefaults());
  const Settings& s = g_settings;
  EXPECT_EQ("com1", *s.PORT);
  EXPECT_EQ("1", *s.TASK);
  EXPECT_EQ("57600", *s.BAUD);
  EXPECT_EQ("ATZ", *s.INIT);
  EXPECT_EQ("users.dat", *s.LIST);
  EXPECT_EQ("welcome.txt", *s.HELO);
  EXPECT_EQ("RING", *s.RingText);
  EXPECT_EQ("ATA", *s.AnswerCommand);
  EXPECT_EQ("+++", *s.EscapeSequence);
  EXPECT_EQ("AT", *s.AttentionCommand);
  EXPECT_EQ("ATH0", *s.HangupCommand);
  for (const SettingString* absent : {&s.HOST, &s.USER, &s.IDLE, &s.FILE, &s.LOGS, &s.INCL, &s.POST,
                                      &s.PPP, &s.BBS, &s.CallerSpeed, &s.LoginName, &s.UserPassword}) {
    EXPECT_FALSE(absent->has_value());
  }
  EXPECT_EQ(60, s.ATIM);
  EXPECT_EQ(60, s.LTIM);
  EXPECT_EQ(60, s.PTIM);
  EXPECT_EQ(1800, s.RTIM);
  EXPECT_EQ(5, s.ITIM);
  EXPECT_EQ(60, s.WTIM);
  // Compares the characters; EXPECT_EQ would compare addresses.
  EXPECT_STREQ("STARTUP", s.EventMessage);
  EXPECT_EQ(0, s.UserListed);
  EXPECT_EQ(0, s.CallerOnLine);
}
