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
