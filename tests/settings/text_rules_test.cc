#include "settings/text_rules.h"

#include <gtest/gtest.h>

TEST(ReadDecimal, FollowsTheSharedRules) {
  struct Row {
    const char* text;
    int32_t value;
  } rows[] = {
      {"57600", 57600},
      {"  \t 30s", 30},           // leading whitespace, stops at the first non-digit
      {"-5", -5},
      {"+7", 7},
      {"abc", 0},                 // no digit
      {"", 0},
      {"- 5", 0},                 // nothing may stand between sign and digits
      {"2147483648", INT32_MIN},  // no overflow check: wraps in 32 bits
      {"4294967297", 1},
      {"\xb5" "12", 0},           // a high byte is neither whitespace nor digit
      {nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text ? row.text : "(null)");
    EXPECT_EQ(row.value, ReadDecimal(row.text));
  }
}

TEST(TextRules, ByteClasses) {
  for (char c : std::string(" \t\n\v\f\r")) EXPECT_TRUE(IsWhitespace(c));
  EXPECT_FALSE(IsWhitespace('\0'));
  EXPECT_FALSE(IsWhitespace('\xa0'));
  EXPECT_EQ('A', UpperCase('a'));
  EXPECT_EQ('\xe4', UpperCase('\xe4'));  // only a to z change
}
