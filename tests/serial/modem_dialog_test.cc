#include "serial/modem_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>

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
  EXPECT_EQ(-2, WaitForResponse("OK", 5));  // 510 bytes without CR: the modem failed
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

// RING: the call is answered at its RING-th ring; the caller ID that came between the rings
// stays; caller-ID lines never count as rings, whatever they hold.
TEST_F(ModemDialogTest, WaitForCallCountsRingsAndTakesTheCallerId) {
  struct Row {
    int ring;
    int rings_heard;  // RING lines read before WaitForCall returned
  } rows[] = {{1, 1}, {2, 2}, {3, 3}, {0, 1}, {-4, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ring);
    FakeLine fresh;
    ASSERT_EQ(0, OpenComPort());
    g_settings.RING = row.ring;
    fresh.Then("\r\nRING\r\n", 1000)  // delays count from the start
        .Then("\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 5551234\r\nNAME = BRINGHURST\r\n", 2500)
        .Then("\r\nRING\r\n", 7000)
        .Then("\r\nRING\r\n", 13000);
    ASSERT_EQ(0, WaitForCall());
    size_t heard = 0;
    for (size_t at = 0; (at = fresh.console.find("RING\r\n", at)) != std::string::npos; at += 4) ++heard;
    EXPECT_EQ(static_cast<size_t>(row.rings_heard), heard) << fresh.console;
    EXPECT_STREQ(row.rings_heard > 1 ? "5551234" : nullptr, SettingText(g_settings.CallerNumber));
  }
}

// A caller-ID line of 500 bytes is one line like any other; the number is cut to its limit.
TEST_F(ModemDialogTest, AnOverlongCallerIdLine) {
  g_settings.RING = 2;
  line.Then("\r\nRING\r\n", 1000)
      .Then("\r\nNMBR = " + std::string(493, '5') + "\r\n", 2500)
      .Then("\r\nRING\r\n", 7000);
  ASSERT_EQ(0, WaitForCall());
  EXPECT_EQ(std::string(32, '5'), *g_settings.CallerNumber);
}

// A call that stops ringing before its RING-th ring is gone: the next call counts afresh, and
// the gone caller's number is not the next one's.
TEST_F(ModemDialogTest, RingsThatStopBeforeTheAnswerStartTheCountAgain) {
  g_settings.RING = 2;
  g_settings.RTIM = 120;
  line.Then("\r\nRING\r\n", 1000)
      .Then("\r\nNMBR = 5550001\r\n", 2500)
      .Then("\r\nRING\r\n", 17500)  // a second call
      .Then("\r\nRING\r\n", 23500);
  long long start = line.now_ms;
  ASSERT_EQ(0, WaitForCall());
  EXPECT_EQ(23500, line.now_ms - start);  // answered at the second call's second ring
  EXPECT_FALSE(g_settings.CallerNumber.has_value());

  FakeLine late;
  ASSERT_EQ(0, OpenComPort());
  g_settings.RING = 2;
  g_settings.RTIM = 5;
  late.Then("\r\nRING\r\n", 1000).Then("\r\nRING\r\n", 7000);
  EXPECT_EQ(-1, WaitForCall());  // RTIM bounds the whole wait
  EXPECT_LE(late.now_ms - 1'000'000'000'000LL, 7000);
}

TEST_F(ModemDialogTest, WaitForRingsToStop) {
  line.Then("\r\nRING\r\n", 6000).Then("\r\nNMBR = 5551234\r\n", 6500).Then("\r\nRING\r\n", 12000);
  long long start = line.now_ms;
  EXPECT_EQ(0, WaitForRingsToStop());
  long long quiet = line.now_ms - start - 12000;  // after the last ring
  EXPECT_GE(quiet, 10000);
  EXPECT_LE(quiet, 11000);
  EXPECT_EQ("", line.written);  // never answered

  FakeLine endless;
  ASSERT_EQ(0, OpenComPort());
  g_settings.RTIM = 30;
  for (int i = 1; i <= 20; ++i) endless.Then("\r\nRING\r\n", 6000 * i);
  EXPECT_EQ(-1, WaitForRingsToStop());  // a modem that never stops ringing: RTIM at most
  EXPECT_LE(endless.now_ms - 1'000'000'000'000LL, 32000);
}

// A modem that gives up on the answer says so: the wait ends at once, not after ATIM.
TEST_F(ModemDialogTest, AnswerEndsAtOnceWhenTheModemGivesUp) {
  for (const char* result : {"NO CARRIER", "BUSY", "NO ANSWER", "NO DIALTONE", "ERROR"}) {
    SCOPED_TRACE(result);
    FakeLine fresh;
    ASSERT_EQ(0, OpenComPort());
    g_settings.ATIM = 60;
    fresh.On("ATA\r", std::string("ATA\r\r\n") + result + "\r\n", 500);
    long long start = fresh.now_ms;
    EXPECT_EQ(-1, AnswerThePhone());
    EXPECT_LT(fresh.now_ms - start, 1000);
    EXPECT_NE(std::string::npos, fresh.console.find(std::string("\n") + result + "\r\n"));
  }
  // Lines that only resemble them do not end it, and a caller ID after the ring is taken.
  line.On("ATA\r", "ATA\r\r\n+CLIP: \"5551234\",129\r\nNAME = CONNECTICUT 9600\r\nRINGING ERRORS\r\nCONNECT 2400\r\n");
  EXPECT_EQ(0, AnswerThePhone());
  EXPECT_EQ("2400", *g_settings.CallerSpeed);
  EXPECT_EQ("5551234", *g_settings.CallerNumber);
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

// A modem set to &D2 hangs up when DTR drops. On a port with modem lines DCD's drop confirms
// it, at once or as soon as the modem lets go; on a pseudo-terminal "AT" and its "OK" do.
TEST_F(ModemDialogTest, HangupByDtr) {
  struct Row {
    const char* name;
    bool modem_lines;
    int carrier_gone_after_ms;  // after the drop; -1: at once (&D2)
    std::string written;
    std::vector<std::string> actions;
  } rows[] = {
      {"serial port", true, -1, "", {"dtr 0", "sleep 500", "dtr 1", "flush in"}},
      {"slow modem", true, 650, "", {"dtr 0", "sleep 500", "sleep 100", "sleep 100", "dtr 1", "flush in"}},
      {"pseudo-terminal", false, -1, "AT\r", {"dtr 0", "sleep 500", "dtr 1", "flush in"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    ASSERT_EQ(0, OpenComPort());
    g_settings.HANGUP = kHangupDtr;
    fresh.modem_lines = row.modem_lines;
    fresh.dtr_drop_hangs_up = row.carrier_gone_after_ms < 0;
    long long start = fresh.now_ms;
    fresh.on_sleep = [&] {
      if (row.carrier_gone_after_ms >= 0 && fresh.now_ms - start >= row.carrier_gone_after_ms) fresh.carrier = false;
    };
    fresh.On("AT\r", "AT\r\r\nOK\r\n");
    ASSERT_EQ(0, HangupTheModem());
    EXPECT_EQ(row.written, fresh.written);
    EXPECT_EQ(row.actions, fresh.actions);
    EXPECT_FALSE(fresh.carrier);
    EXPECT_LT(fresh.now_ms - start, 1000);
  }
}

// On a port with modem lines an "OK" after the DTR drop proves nothing: a modem set to &D1
// goes to command state and answers it with the call still up. Only DCD counts; while it
// stays up (&D0, &D1) the escape and "ATH0" end the call.
TEST_F(ModemDialogTest, HangupByDtrWaitsForTheCarrierToDrop) {
  g_settings.HANGUP = kHangupDtr;
  g_settings.ITIM = 2;
  line.ModemHangup();
  long long start = line.now_ms;
  ASSERT_EQ(0, HangupTheModem());
  EXPECT_EQ("+++ATH0\r", line.written);
  ASSERT_GE(line.actions.size(), 2u);
  EXPECT_EQ("dtr 0", line.actions.front());
  // DTR stayed low for three seconds, waiting for DCD, before it rose again.
  auto up = std::find(line.actions.begin(), line.actions.end(), "dtr 1");
  ASSERT_NE(line.actions.end(), up);
  EXPECT_EQ(26, std::count(line.actions.begin(), up, "sleep 100") + std::count(line.actions.begin(), up, "sleep 500"));
  EXPECT_NE(std::string::npos,
            line.console.find("VELDAN: Carrier still present after dropping DTR; escaping to command state.\r\n"));
  EXPECT_LT(line.now_ms - start, 15000);
}

// A modem that ignores DTR (&D0) stays on line and never answers the "AT" that reached the
// caller: after ITIM the escape hangs up (a pseudo-terminal, where "OK" is the proof).
TEST_F(ModemDialogTest, HangupByDtrFallsBackToTheEscape) {
  g_settings.HANGUP = kHangupDtr;
  g_settings.ITIM = 2;
  line.modem_lines = false;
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
  gone.modem_lines = false;
  gone.dtr_drop_hangs_up = true;
  gone.On("AT\r", "AT\r\r\nERROR\r\n").On("AT\r", "AT\r\r\nOK\r\n");
  ASSERT_EQ(0, HangupTheModem());
  EXPECT_EQ("AT\rAT\r", gone.written);
}
