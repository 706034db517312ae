/*
 * Runs MatchNumberList over small list files and pins its three results: 1 when an entry matches
 * the caller's number, 0 when none does, -1 when the list cannot be used, as with a missing file
 * or an overlong line. The number comes from g_settings.CallerNumber and the path from the
 * argument, so both are set before each call.
 */
#include "admission/number_list.h"

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

TEST(NumberListTest, Prefixes) {
  std::string binary;
  // 37 is odd, so every 256 bytes hold each byte value once. A line end thus comes every 256 bytes
  // and lines stay below the 510 characters that fail; without the 12 line ends, the rest is one
  // line of 2988 bytes, and the result is -1.
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
  std::string binary_one_line = binary;
  std::erase(binary_one_line, '\n');
  struct Row {
    const char* name;
    std::string content;  // "<none>": no such file
    const char* number;   // nullptr: no number came
    int result;
  } rows[] = {
      {"prefix", "1900\n555\n", "5551234", 1},
      {"whole number", "5551234\n", "5551234", 1},
      {"longer than the number", "55512345\n", "5551234", 0},
      {"no prefix matches", "1900\n666\n", "5551234", 0},
      {"comment after the prefix", "  555 ; robocalls\r\n", "5551234", 1},
      {"comment lines and blank lines", "; 5551234\n\n;555\n", "5551234", 0},
      {"withheld numbers", "P\n", "P", 1},
      {"P is not a digit prefix", "P\n", "5551234", 0},
      {"no number came", "555\n", nullptr, 0},
      {"no number came, and the list names that", "555\n- ; no caller ID\n", nullptr, 1},
      {"\"-\" is no prefix of a number", "-\n", "5551234", 0},
      {"\"-\" with more on its line is a prefix", "-5\n", nullptr, 0},
      {"withheld is a number, not none", "-\n", "P", 0},
      {"empty file", "", "5551234", 0},
      {"missing file", "<none>", "5551234", -1},
      {"missing file, no number", "<none>", nullptr, -1},
      {"binary with short lines", binary, "5551234", 0},
      {"binary without a line end", binary_one_line, "5551234", -1},
      {"a line of 510 characters before the match", std::string(510, '9') + "\n555\n", "5551234", -1},
      {"the first match ends the reading", "555\n" + std::string(510, '9') + "\n", "5551234", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine line;
    TempDir dir;
    std::string path = row.content == "<none>" ? dir.Path("deny") : dir.Write("deny", row.content);
    SettingString list;
    SetSetting(list, path.c_str());
    SetSetting(g_settings.CallerNumber, row.number);
    EXPECT_EQ(row.result, MatchNumberList(list));
  }
  FakeLine line;
  EXPECT_EQ(0, MatchNumberList(SettingString()));  // no list: nothing to read
  SettingString list;
  // Put in place of %N, the number below would give /tmp/../x, which lies outside /tmp.
  SetSetting(list, "/tmp/%N");  // a number with path syntax names no file
  SetSetting(g_settings.CallerNumber, "../x");
  EXPECT_EQ(-1, MatchNumberList(list));
}
