#include "serial/serial_port.h"

#include <gtest/gtest.h>

#include "platform/failure_reason.h"
#include "settings/settings.h"
#include "tests/support/fake_line.h"

TEST(SerialPort, OpenFailsWithoutAPortOrADevice) {
  FakeLine line;
  g_settings.PORT.reset();
  EXPECT_NE(0, OpenComPort());
  SetSetting(g_settings.PORT, "com1");
  line.FailCall(Call::OpenDevice, 1);
  EXPECT_NE(0, OpenComPort());
  EXPECT_EQ(-1, ComHandle);
  EXPECT_EQ(0, OpenComPort());
  EXPECT_EQ(FakeLine::kPortFd, ComHandle);
}

TEST(SerialPort, CloseDiscardsBothQueuesThenCloses) {
  FakeLine line;
  ASSERT_EQ(0, OpenComPort());
  EXPECT_EQ(0, CloseComPort());
  EXPECT_EQ((std::vector<std::string>{"flush out", "flush in"}), line.actions);
  EXPECT_FALSE(line.device_open);
  EXPECT_EQ(-1, ComHandle);
  ASSERT_EQ(0, OpenComPort());
  line.FailCall(Call::CloseDevice, 2);
  EXPECT_EQ(-1, CloseComPort());
}

TEST(SerialPort, PulseDtrHoldsItLowForFiveSeconds) {
  FakeLine line;
  ASSERT_EQ(0, OpenComPort());
  line.FailCall(Call::SetDtr, 1);  // failures are ignored
  long long start = line.now_ms;
  PulseDTR();
  EXPECT_EQ((std::vector<std::string>{"dtr 0", "sleep 5000", "dtr 1"}), line.actions);
  EXPECT_EQ(5000, line.now_ms - start);
}

TEST(SerialPort, CarrierAndWrites) {
  FakeLine line;
  ASSERT_EQ(0, OpenComPort());
  EXPECT_EQ(1, CarrierPresent());
  line.FailCall(Call::ModemLines, 2);
  EXPECT_EQ(0, CarrierPresent());  // a failed query counts as no carrier
  line.carrier = false;
  EXPECT_EQ(0, CarrierPresent());
  EXPECT_EQ(0, SendString("AT"));
  EXPECT_EQ(0, SendByte('\r'));
  EXPECT_EQ("AT\r", line.written);
  line.FailCall(Call::DeviceWrite, 3);
  EXPECT_EQ(-1, SendString("x"));
}

TEST(SerialPort, LineSettingsAreAppliedWhenThePortOpens) {
  struct Row {
    const char* line;  // nullptr: absent
    std::vector<std::string> actions;
  } rows[] = {
      {nullptr, {}},
      {"115200 crtscts", {"line 115200 crtscts"}},
      {"9600", {"line 9600"}},
      {"57600 XonXoff", {"line 57600 xonxoff"}},
      {"2400 none", {"line 2400 none"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line ? row.line : "absent");
    FakeLine line;
    SetSetting(g_settings.LINE, row.line);
    ASSERT_EQ(0, OpenComPort());
    EXPECT_EQ(row.actions, line.actions);
    // The hang-up after a link program opens the port again: the settings come back too,
    // whatever the program left.
    line.actions.clear();
    line.hung_up = true;
    ASSERT_EQ(0, RecoverComPort());
    EXPECT_EQ(row.actions, line.actions);
  }
}

TEST(SerialPort, APortThatRefusesTheLineSettingsIsNotOpened) {
  FakeLine line;
  SetSetting(g_settings.LINE, "250000 crtscts");
  line.FailCall(Call::SetLine, 1);
  EXPECT_NE(0, OpenComPort());
  EXPECT_EQ(-1, ComHandle);
  EXPECT_FALSE(line.device_open);
  EXPECT_STREQ("/dev/ttyS0 refuses the line settings 250000 crtscts!", FailureReason());
}

// A real port takes what fits and holds the rest while its output does not drain (CTS low, a
// far end that reads nothing). A write fails once the port has taken no byte for WTIM
// seconds; a slow line that keeps taking bytes is not cut off, however long the whole takes.
TEST(SerialPort, WritesEndWhenThePortTakesNothingForWtim) {
  const std::string text(1000, 'x');
  struct Row {
    const char* name;
    int wtim;
    size_t room;      // bytes the port takes before its output stops draining
    int chunk;        // bytes one write takes at most
    int write_ms;     // how long each write that takes bytes lasts
    int result;
    size_t written;
    long long min_ms, max_ms;  // time on the clock
  } rows[] = {
      {"partial writes: all of it, in order", 60, SIZE_MAX, 7, 0, 0, 1000, 0, 0},
      {"a slow line, longer than WTIM in all", 2, SIZE_MAX, 100, 1500, 0, 1000, 15000, 15000},
      {"held from the start", 60, 0, 0, 0, -1, 0, 60000, 60000},
      {"held after 300 bytes", 60, 300, 64, 0, -1, 300, 60000, 60000},
      {"WTIM 5", 5, 0, 0, 0, -1, 0, 5000, 5000},
      {"WTIM 0: what the port takes at once", 0, 0, 0, 0, -1, 0, 0, 0},
      {"WTIM negative: what the port takes at once still goes", -1, SIZE_MAX, 0, 0, 0, 1000, 0, 0},
      {"WTIM negative, held: fails at once", -1, 0, 0, 0, -1, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine line;
    ASSERT_EQ(0, OpenComPort());
    g_settings.WTIM = row.wtim;
    line.output_room = row.room;
    line.write_chunk = row.chunk;
    line.write_ms = row.write_ms;
    long long start = line.now_ms;
    EXPECT_EQ(row.result, SendString(text.c_str()));
    EXPECT_EQ(text.substr(0, row.written), line.written);
    EXPECT_GE(line.now_ms - start, row.min_ms);
    EXPECT_LE(line.now_ms - start, row.max_ms);
  }
}

TEST(SerialPort, AStopEndsAHeldWrite) {
  FakeLine line;
  ASSERT_EQ(0, OpenComPort());
  line.output_room = 0;
  line.stop_at_ms = line.now_ms + 2000;
  EXPECT_EQ(-1, SendByte('x'));
  EXPECT_EQ(line.stop_at_ms, line.now_ms);
}
