#include "admission/radius_wire.h"

#include <gtest/gtest.h>

TEST(RadiusWire, ValuesSurviveTheTripAndCannotStartALine) {
  // Typed names and passwords may hold anything a terminal sends.
  const std::string values[] = {"carol", "", "a=b", "100%", "%41", "line\nresult=accept", "cr\r", "\x01\x7f\xff",
                                std::string("nul\0in", 6)};
  for (const std::string& v : values) {
    std::string line = WireLine("User-Name", v);
    EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n')) << line;
    WireFields f = ParseWire(line + WireLine("result", "reject"));
    ASSERT_EQ(2u, f.size()) << line;
    EXPECT_EQ(v, f[0].second);
    EXPECT_EQ("reject", *WireValue(f, "result"));
  }
}

TEST(RadiusWire, BrokenLinesAreSkipped) {
  WireFields f = ParseWire("no equals sign\n=value\nbad=%4\nbad2=%zz\nresult=ok\n\nlast=x");
  ASSERT_EQ(2u, f.size());
  EXPECT_EQ("ok", *WireValue(f, "result"));
  EXPECT_EQ("x", *WireValue(f, "last"));
  EXPECT_EQ(nullptr, WireValue(f, "bad"));
}

// A challenge crosses the pipe whole: the State byte for byte, whatever bytes it holds; each
// side holds the text and the State to their bounds.
TEST(RadiusWire, ChallengesKeepTheirStateAndBounds) {
  std::string every_byte;
  for (int b = 0; b < 253; ++b) every_byte += static_cast<char>(b);
  struct Row {
    const char* name;
    std::string message, state;
  } rows[] = {
      {"a State of every byte", "Enter the code from your token:", every_byte},
      {"lines in the text, and an injected field", "Code 1 of 2\nresult=accept\n", std::string("\0\n%", 3)},
      {"no State", "Code:", ""},
      {"the longest text", std::string(kChallengeMessageMax, 'm'), "s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WireFields f = ParseWire(ChallengeReply({row.message, row.state}));
    EXPECT_EQ("challenge", *WireValue(f, "result"));
    RadiusChallenge got;
    ASSERT_TRUE(ReadChallenge(f, &got));
    EXPECT_EQ(row.message, got.message);
    EXPECT_EQ(row.state, got.state);
    EXPECT_EQ(row.state.empty(), WireValue(f, "State") == nullptr);
  }
  // The helper cuts a text over its bound; veldan refuses one, and a State that fits no
  // attribute.
  RadiusChallenge got;
  ASSERT_TRUE(ReadChallenge(ParseWire(ChallengeReply({std::string(kChallengeMessageMax + 9, 'm'), "s"})), &got));
  EXPECT_EQ(kChallengeMessageMax, got.message.size());
  EXPECT_FALSE(ReadChallenge(ParseWire("result=challenge\nReply-Message=" + std::string(kChallengeMessageMax + 1, 'm')),
                             &got));
  EXPECT_FALSE(ReadChallenge(ParseWire("result=challenge\nState=" + std::string(kChallengeStateMax + 1, 's')), &got));
  EXPECT_TRUE(ReadChallenge(ParseWire("result=challenge\nState=" + std::string(kChallengeStateMax, 's')), &got));
}
