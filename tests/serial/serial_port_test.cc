#include "serial/serial_port.h"

#include <gtest/gtest.h>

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
  }
}

TEST(SerialPort, APortThatRefusesTheLineSettingsIsNotOpened) {
  FakeLine line;
  SetSetting(g_settings.LINE, "250000 crtscts");
  line.FailCall(Call::SetLine, 1);
  EXPECT_NE(0, OpenComPort());
  EXPECT_EQ(-1, ComHandle);
  EXPECT_FALSE(line.device_open);
  EXPECT_EQ("\r\nVELDAN: /dev/ttyS0 refuses the line settings 250000 crtscts!\r\n", line.console);
}
