// What the modem's end of a USB modem line reads from the USB monitor: the host's bulk data,
// and which of it the gadget dropped because its side was closed.
#include "tools/modemsim/gadget_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

TEST(GadgetLine, BulkOutEventsOfTheUsbMonitor) {
  struct Row {
    const char* line;
    bool bulk_out;
    bool completed;
    std::string bytes;
  } rows[] = {
      {"ffff8b1e 2386413463 S Bo:1:002:2 -115 3 = 41545a", true, false, "ATZ"},
      {"ffff8b1e 2386413463 S Bo:1:002:2 -115 9 = 41545a0d 41540d0a 4f", true, false, "ATZ\rAT\r\nO"},
      {"ffff8b1e 2386414001 C Bo:1:002:2 0 3 >", true, true, ""},
      {"ffff8b1e 2386414001 C Bo:1:002:2 -104 0", false, true, ""},  // unlinked: nothing went
      {"ffff8b1e 2386413463 S Bi:1:002:1 -115 512 <", false, false, ""},
      {"ffff8b1e 2386413463 S Co:1:002:0 s 21 22 0003 0000 0000 0", false, false, ""},
      {"garbage", false, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::string tag, bytes = "old";
    bool completed = !row.completed;
    EXPECT_EQ(row.bulk_out, BulkOutInMonitorLine(row.line, &tag, &completed, &bytes));
    if (!row.bulk_out) continue;
    EXPECT_EQ("ffff8b1e", tag);
    EXPECT_EQ(row.completed, completed);
    EXPECT_EQ(row.bytes, bytes);
  }
}

// Data that completed while the side was closed was dropped by the gadget and is handed over;
// data still waiting then reaches the tty once the side is open, and is not handed over twice.
TEST(GadgetLine, OnlyWhatCompletedWhileClosedWasLost) {
  TempDir dir;
  std::string monitor = dir.Path("usbmon");
  std::ofstream(monitor) << "a1 1 S Bo:1:002:2 -115 3 = 41545a\n"
                            "a2 2 S Bo:1:002:2 -115 1 = 0d\n"
                            "a1 3 C Bo:1:002:2 0 3 >\n"
                            "a2 4 C Bo:1:002:2 0 1 >\n"
                            "a3 5 S Bo:1:002:2 -115 3 = 415448\n";
  GadgetLine line(dir.Path("ttyGS0"), "/dev/null", monitor);
  EXPECT_EQ("ATZ\r", line.LostWhileClosed(true));
  EXPECT_EQ("", line.LostWhileClosed(true));
  std::ofstream(monitor, std::ios::app) << "a3 6 C Bo:1:002:2 0 3 >\n";
  EXPECT_EQ("", line.LostWhileClosed(false));
}
