#include "serial/modem_dialog.h"

#include <gtest/gtest.h>

#include "serial/serial_port.h"
#include "settings/line_reader.h"
#include "settings/settings.h"
#include "tests/support/fake_line.h"

namespace {

class ModemDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, OpenComPort()); }
  FakeLine line;
};

}  // namespace

TEST_F(ModemDialogTest, ReadModemLineResults) {
  char buf[16];
  line.Then("\nOK\r", 100);
  EXPECT_EQ(0, ReadModemLine(buf, sizeof buf, 5));
  EXPECT_STREQ("\nOK", buf);  // the LF stays, the CR ends the line
  line.Then("0123456789abcdefXYZ\r", 100);
  EXPECT_EQ(-1, ReadModemLine(buf, sizeof buf, 5));  // 14 bytes stored, no CR
  EXPECT_STREQ("0123456789abcd", buf);
  line.FailCall(Call::DeviceRead, line.Calls(Call::DeviceRead) + 1);
  EXPECT_EQ(-2, ReadModemLine(buf, sizeof buf, 5));
}

TEST_F(ModemDialogTest, ReadModemLineTimeLimits) {
  char buf[16];
  line.now_ms = 1'000'000'000'250LL;  // a quarter into a second
  EXPECT_EQ(-3, ReadModemLine(buf, sizeof buf, 0));
  EXPECT_EQ(1'000'000'001'000LL, line.now_ms);  // 0 seconds: until the second changes
  EXPECT_EQ(-3, ReadModemLine(buf, sizeof buf, 2));
  EXPECT_EQ(1'000'000'004'000LL, line.now_ms);  // until elapsed exceeds 2
  long long before = line.now_ms;
  EXPECT_EQ(-3, ReadModemLine(buf, sizeof buf, -1));
  EXPECT_EQ(before, line.now_ms);
}

TEST_F(ModemDialogTest, WaitForResponsePrintsEveryLineUntilTheMatch) {
  line.Then("ATZ\r\r\nOK\r\n", 10);
  ASSERT_EQ(0, WaitForResponse("OK", 5));
  EXPECT_EQ("ATZ\r\n\r\n\nOK\r\n", line.console);
  EXPECT_STREQ("\nOK", LineBuffer);
  EXPECT_EQ(0, WaitForResponse("", 5));  // an empty text is found at once
}

TEST_F(ModemDialogTest, WaitForResponseLimits) {
  long long start = line.now_ms;
  EXPECT_EQ(-1, WaitForResponse("OK", 0));
  EXPECT_EQ(-1, WaitForResponse("OK", -3));
  EXPECT_EQ(start, line.now_ms);  // neither read anything
  line.Then(std::string(510, 'x') + "\rOK\r", 10);
  EXPECT_EQ(-1, WaitForResponse("OK", 5));  // 510 bytes without CR
  EXPECT_EQ(-1, WaitForResponse("RING", 3));  // silence
  EXPECT_LE(line.now_ms - start, 5000 + 10 + 4000);
}

TEST_F(ModemDialogTest, InitModem) {
  line.ModemInit();
  ASSERT_EQ(0, InitModem());
  EXPECT_EQ("ATZ\r", line.written);
  EXPECT_EQ("VELDAN:InitModem!\r\nATZ\r\n\r\n\nOK\r\n", line.console);
  EXPECT_EQ((std::vector<std::string>{"dtr 0", "sleep 5000", "dtr 1"}), line.actions);
}

TEST_F(ModemDialogTest, InitModemFailures) {
  struct Row {
    const char* name;
    const char* reply;  // to "ATZ\r"
  } rows[] = {
      {"echo off", "\r\nOK\r\n"},
      {"no OK", "ATZ\r\r\nERROR\r\n"},
      {"silence", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    ASSERT_EQ(0, OpenComPort());
    fresh.On("ATZ\r", row.reply);
    long long start = fresh.now_ms;
    EXPECT_EQ(-1, InitModem());
    EXPECT_LE(fresh.now_ms - start, 5000 + 2 * 6000);  // at most ITIM per response
  }
}

TEST_F(ModemDialogTest, InitModemWithoutInitSendsThePlainAttentionCommand) {
  g_settings.INIT.reset();
  line.On("AT\r", "AT\r\r\nOK\r\n");
  EXPECT_EQ(0, InitModem());
  EXPECT_EQ("AT\r", line.written);
}

TEST_F(ModemDialogTest, WaitForCall) {
  g_settings.RTIM = 1800;
  line.Then("\r\nRING\r\n", 1'700'000);
  EXPECT_EQ(0, WaitForCall());
  EXPECT_EQ(-1, WaitForCall());  // and no second ring within RTIM
}

TEST_F(ModemDialogTest, AnswerTakesTheConnectSpeed) {
  struct Row {
    const char* connect;
    const char* baud;  // nullptr: absent
    const char* speed;
  } rows[] = {
      {"CONNECT 33600", "57600", "33600"},
      {"CONNECT 57600/ARQ", "57600", "57600"},
      {"CONNECT", "57600", "57600"},
      {"CONNECT 0", "19200", "19200"},
      {"CONNECT -1", "57600", "57600"},
      {"CONNECT", "fast", "0"},
      {"CONNECT", nullptr, "0"},
      {"xxCONNECT 2400 CONNECT 9600", "57600", "2400"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.connect);
    FakeLine fresh;
    ASSERT_EQ(0, OpenComPort());
    SetSetting(g_settings.BAUD, row.baud);
    fresh.On("ATA\r", std::string("ATA\r\r\n") + row.connect + "\r\n");
    ASSERT_EQ(0, AnswerThePhone());
    EXPECT_EQ(row.speed, *g_settings.CallerSpeed);
  }
}

TEST_F(ModemDialogTest, AnswerDiscardsInputAfterASecondAndChecksTheCarrier) {
  line.On("ATA\r", "ATA\r\r\nCONNECT 2400\r\nnoise", 10);
  ASSERT_EQ(0, AnswerThePhone());
  EXPECT_EQ((std::vector<std::string>{"sleep 1000", "flush in"}), line.actions);
  char c;
  EXPECT_EQ(0, FakeLine::current->Read(&c, 0));  // the noise is gone

  FakeLine dropped;
  ASSERT_EQ(0, OpenComPort());
  dropped.On("ATA\r", "ATA\r\r\nCONNECT 2400\r\n").DropCarrierOn("", 200);
  EXPECT_EQ(-1, AnswerThePhone());
  EXPECT_FALSE(g_settings.CallerSpeed.has_value());

  FakeLine silent;
  ASSERT_EQ(0, OpenComPort());
  g_settings.ATIM = 3;
  EXPECT_EQ(-1, AnswerThePhone());
}

TEST_F(ModemDialogTest, HangupWithCarrierEscapesWithGuardTimes) {
  line.ModemHangup();
  ASSERT_EQ(0, HangupTheModem());
  EXPECT_EQ("+++ATH0\r", line.written);
  EXPECT_EQ((std::vector<std::string>{"sleep 3000", "sleep 3000", "flush in"}), line.actions);
  EXPECT_EQ(0, line.console.find("VELDAN:HangupTheModem!\r\n"));
}

// The "OK" that answers "+++" must not confirm the hang-up: only the answer to ATH0 may.
TEST_F(ModemDialogTest, HangupIsNotConfirmedByTheEscapesOk) {
  line.On("+++", "\r\nOK\r\n", 1000);  // and then the modem ignores ATH0
  g_settings.ITIM = 2;
  EXPECT_EQ(-1, HangupTheModem());
}

TEST_F(ModemDialogTest, HangupWithoutCarrierSendsOnlyTheAttentionCommand) {
  line.carrier = false;
  line.On("AT\r", "AT\r\r\nOK\r\n");
  ASSERT_EQ(0, HangupTheModem());
  EXPECT_EQ("AT\r", line.written);
  EXPECT_TRUE(line.actions.empty());
}

TEST_F(ModemDialogTest, PulseAndSettleTimes) {
  struct Row {
    int pulse, settle;
    std::vector<std::string> actions;
  } rows[] = {
      {500, 100, {"dtr 0", "sleep 500", "dtr 1", "sleep 100", "flush in"}},
      {0, 0, {"flush in"}},
      {-5, -1, {"flush in"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pulse);
    FakeLine fresh;
    ASSERT_EQ(0, OpenComPort());
    g_settings.PULSE = row.pulse;
    g_settings.SETTLE = row.settle;
    fresh.ModemInit().ModemRingAndConnect();
    ASSERT_EQ(0, InitModem());
    ASSERT_EQ(0, WaitForCall());
    ASSERT_EQ(0, AnswerThePhone());
    EXPECT_EQ(row.actions, fresh.actions);
  }
}

// A modem set to &D2 hangs up when DTR drops; "AT" and its "OK" confirm it.
TEST_F(ModemDialogTest, HangupByDtr) {
  g_settings.HANGUP = kHangupDtr;
  line.dtr_drop_hangs_up = true;
  line.On("AT\r", "AT\r\r\nOK\r\n");
  long long start = line.now_ms;
  ASSERT_EQ(0, HangupTheModem());
  EXPECT_EQ("AT\r", line.written);
  EXPECT_EQ((std::vector<std::string>{"dtr 0", "sleep 500", "dtr 1", "flush in"}), line.actions);
  EXPECT_FALSE(line.carrier);
  EXPECT_LT(line.now_ms - start, 1000);
}

// A modem that ignores DTR (&D0) stays on line and never answers the "AT" that reached the
// caller: after ITIM the escape hangs up.
TEST_F(ModemDialogTest, HangupByDtrFallsBackToTheEscape) {
  g_settings.HANGUP = kHangupDtr;
  g_settings.ITIM = 2;
  line.ModemHangup();
  ASSERT_EQ(0, HangupTheModem());
  EXPECT_EQ("AT\r+++ATH0\r", line.written);
  EXPECT_EQ((std::vector<std::string>{"dtr 0", "sleep 500", "dtr 1", "flush in", "sleep 3000", "sleep 3000",
                                      "flush in"}),
            line.actions);
  EXPECT_NE(std::string::npos, line.console.find("VELDAN: No OK after dropping DTR; escaping to command state.\r\n"));

  // Without a carrier after the drop the fallback is the plain attention command once more.
  FakeLine gone;
  ASSERT_EQ(0, OpenComPort());
  g_settings.HANGUP = kHangupDtr;
  g_settings.ITIM = 2;
  gone.dtr_drop_hangs_up = true;
  gone.On("AT\r", "AT\r\r\nERROR\r\n").On("AT\r", "AT\r\r\nOK\r\n");
  ASSERT_EQ(0, HangupTheModem());
  EXPECT_EQ("AT\rAT\r", gone.written);
}
