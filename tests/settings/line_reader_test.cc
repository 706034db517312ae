/*
 * Writes each row's content to a temporary file and reads it back through ReadNormalizedLine until
 * a result is zero or negative. Whole result lists are compared, so the closing 0 or -1 is checked
 * along with the lines before it. Both tests create a FakeLine first, because it installs the
 * platform calls in which a read can be made to fail.
 */
#include "settings/line_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

namespace {

struct LineResult {
  int result;
  std::string text;
  bool operator==(const LineResult&) const = default;
};

// Every ReadNormalizedLine result for a file, up to the first that is not positive.
std::vector<LineResult> ReadAll(const std::string& content) {
  TempDir dir;
  InputFile f;
  EXPECT_EQ(0, OpenInputFile(&f, dir.Write("f", content).c_str()));
  std::vector<LineResult> out;
  int r;
  do {
    r = ReadNormalizedLine(&f);
    // LineBuffer is reused by the next call, so its text is copied here. The copy ends at the
    // first NUL: "ab\0cd\n" gives 6 with the text "ab".
    out.push_back({r, LineBuffer});
  } while (r > 0 && out.size() < 20);
  CloseInputFile(&f);
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineResult.
void PrintTo(const LineResult& r, std::ostream* os) { *os << "{" << r.result << ", \"" << r.text << "\"}"; }

}  // namespace

TEST(ReadNormalizedLine, FoldsWhitespaceAndCountsConsumedBytes) {
  FakeLine line;
  struct Row {
    const char* name;
    std::string content;
    std::vector<LineResult> results;
  } rows[] = {
      {"folds runs, drops both ends", "  a \t b  \n", {{10, "a b"}, {0, ""}}},
      {"CR LF reads like LF", "a b\r\nc\r\n", {{5, "a b"}, {3, "c"}, {0, ""}}},
      {"empty and blank lines", "\n \t\n", {{1, ""}, {3, ""}, {0, ""}}},
      {"last line without LF", "x\ny", {{2, "x"}, {1, "y"}, {0, ""}}},
      {"empty file", "", {{0, ""}}},
      {"NUL is stored and cuts the text", std::string("ab\0cd\n", 6), {{6, "ab"}, {0, ""}}},
      {"CR-only ends are inner whitespace", "a\rb\rc", {{5, "a b c"}, {0, ""}}},
      {"509 folded characters pass", std::string(509, 'x') + "\n", {{510, std::string(509, 'x')}, {0, ""}}},
      {"510 fail even with the LF next", std::string(510, 'x') + "\n", {{-1, std::string(510, 'x')}}},
      {"blanks fold before the count", std::string(300, 'a') + std::string(50, ' ') + std::string(208, 'b') + "\n",
       {{559, std::string(300, 'a') + " " + std::string(208, 'b')}, {0, ""}}},
      {"trailing whitespace does not count", std::string(509, 'x') + "   \n", {{513, std::string(509, 'x')}, {0, ""}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.results, ReadAll(row.content));
  }
}

TEST(ReadNormalizedLine, AFailedReadFails) {
  FakeLine line;
  line.FailCall(Call::ReadFile, 1);
  // The text is empty because the FakeLine constructor zeroes LineBuffer and the failing first
  // read stores nothing.
  EXPECT_EQ((std::vector<LineResult>{{-1, ""}}), ReadAll("abc\n"));
}
