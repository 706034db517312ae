#include "main/call_sequence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "serial/port_lock.h"
#include "settings/settings.h"
#include "tests/support/call_fixture.h"

namespace {

class CallSequenceTest : public CallFixture {
 protected:
  // A modem that initialises, rings, connects; the caller "bob" (listed, no password).
  void UsualCall() {
    line.ModemInit().ModemRingAndConnect().On("Login: ", "bob\r").ModemHangup();
  }
};

}  // namespace

TEST_F(CallSequenceTest, AWholeCall) {
  UsualCall();
  EXPECT_EQ(0, RunCall());
  EXPECT_EQ("VELDAN STARTED.|RING.|LOGIN.|PASSWORD.|VELDAN ENDED.", Events());
  EXPECT_EQ("ATZ\rATA\r\r\nLogin: bob+++ATH0\r", line.written);
  for (const char* announce : {"VELDAN:InitModem!\r\n", "VELDAN:WaitForCall!\r\n", "VELDAN:AnswerThePhone!\r\n",
                               "VELDAN:GetLoginCode!\r\n", "VELDAN:HangupTheModem!\r\n", "\nRING\r\n",
                               "\nCONNECT 33600\r\n"}) {
    EXPECT_NE(std::string::npos, line.console.find(announce)) << announce;
  }
  EXPECT_EQ("33600", *g_settings.CallerSpeed);
  EXPECT_FALSE(line.device_open);
}

TEST_F(CallSequenceTest, NoRingWithinRtim) {
  line.ModemInit();
  g_settings.RTIM = 60;
  EXPECT_EQ(0, RunCall());
  EXPECT_EQ("VELDAN STARTED.|VELDAN ENDING, NO CALLER.", Events());
  EXPECT_EQ("ATZ\r", line.written);  // no hang-up
  EXPECT_NE(std::string::npos, line.console.find("\r\nVELDAN: No caller in 60 seconds.\r\n"));
  EXPECT_FALSE(line.device_open);
}

TEST_F(CallSequenceTest, Failures) {
  struct Row {
    const char* name;
    void (*script)(FakeLine&);
    int code;
    std::string events;
    std::string message;
  } rows[] = {
      {"port", [](FakeLine& l) { l.FailCall(Call::OpenDevice, 1); }, 13,
       "VELDAN STARTED.|ERROR OPENING COM PORT!", "\r\nVELDAN: Error opening com port: com1\r\n"},
      {"modem echo off", [](FakeLine& l) { l.On("ATZ\r", "\r\nOK\r\n"); }, 14,
       "VELDAN STARTED.|ERROR INITIALIZING MODEM!", "\r\nVELDAN: Error initializing modem!\r\n"},
      {"no connect", [](FakeLine& l) { l.ModemInit().ModemRingAndConnect("NO CARRIER"); }, 15,
       "VELDAN STARTED.|RING.|NO CONNECTION AFTER RING!|NO CONNECTION AFTER RING!",
       "\r\nVELDAN: No connection after RING!\r\n"},
      {"port refuses LINE", [](FakeLine& l) {
         SetSetting(g_settings.LINE, "115200 crtscts");
         l.FailCall(Call::SetLine, 1);
       }, 13, "VELDAN STARTED.|ERROR OPENING COM PORT!",
       "\r\nVELDAN: /dev/ttyS0 refuses the line settings 115200 crtscts!\r\n"
       "\r\nVELDAN: Error opening com port: com1\r\n"},
      {"close", [](FakeLine& l) {
         l.ModemInit().ModemRingAndConnect().On("Login: ", "bob\r").ModemHangup();
         l.FailCall(Call::CloseDevice, 1);
       }, 23, "VELDAN STARTED.|RING.|LOGIN.|PASSWORD.|ERROR CLOSING COM PORT!",
       "\a\r\nVELDAN: Error closing com port!\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    std::remove(dir.Path("events.log").c_str());
    SetSetting(g_settings.FILE, dir.Path("events.log").c_str());
    SetSetting(g_settings.INCL, "BRNOLSQPIJMZEX");
    SetSetting(g_settings.LOGS, "%E");
    SetSetting(g_settings.LIST, dir.Path("users.dat").c_str());
    g_settings.HELO.reset();
    g_settings.ATIM = 10;
    row.script(fresh);
    EXPECT_EQ(row.code, RunCall());
    EXPECT_EQ(row.events, Events());
    EXPECT_NE(std::string::npos, fresh.console.find(row.message));
    if (row.code == 14 || row.code == 15) {
      EXPECT_NE(std::string::npos, fresh.console.find("Returning Error Code " + std::to_string(row.code) + "\r\n"));
    }
    EXPECT_FALSE(fresh.device_open);
  }
}

TEST_F(CallSequenceTest, CallerAlreadyOnLine) {
  g_settings.CallerOnLine = 1;
  line.On("Login: ", "bob\r").ModemHangup();
  EXPECT_EQ(0, RunCall());
  EXPECT_EQ("\r\nLogin: bob+++ATH0\r", line.written);  // no ATZ, no ATA
  EXPECT_EQ("BLPE", Letters());
  EXPECT_EQ(std::string::npos, line.console.find("InitModem"));
  EXPECT_FALSE(line.device_open);
}

// The program that answered the call and started us with -o usually holds the port's lock:
// with -o a lock of our parent's is used as it stands and left to it. Without -o the same lock
// keeps us off the port.
TEST_F(CallSequenceTest, WithDashOTheParentsLockIsUsedAndLeftToIt) {
  // PORT is the default, com1: /dev/ttyS0.
  const std::string content = "    " + std::to_string(getppid()) + "\n";
  dir.Write("LCK..ttyS0", content);
  {
    FakeLine l;
    Configure();
    SetSetting(g_settings.LOCK, dir.path().c_str());
    g_settings.CallerOnLine = 1;
    l.On("Login: ", "bob\r").ModemHangup();
    EXPECT_EQ(0, RunCall());
    EXPECT_EQ("BLPE", Letters());
    UnlockPort();  // as main() does at the end
    EXPECT_EQ(content, dir.Read("LCK..ttyS0"));
  }
  {
    FakeLine l;
    std::remove(dir.Path("events.log").c_str());
    Configure();
    SetSetting(g_settings.LOCK, dir.path().c_str());
    UsualCall();
    EXPECT_EQ(13, RunCall());
    EXPECT_NE(std::string::npos, l.console.find("is locked by process " + std::to_string(getppid()) + "."))
        << l.console;
    EXPECT_EQ(content, dir.Read("LCK..ttyS0"));
  }
}

TEST_F(CallSequenceTest, AnUnconfirmedHangupIsRetriedAfterADtrPulse) {
  g_settings.CallerOnLine = 1;
  line.On("Login: ", "bob\r").On("ATH0\r", "ATH0\r\r\nERROR\r\n").ModemHangup();
  EXPECT_EQ(0, RunCall());
  EXPECT_EQ("BLPE", Letters());
  auto& a = line.actions;
  auto pulse = std::find(a.begin(), a.end(), "dtr 0");
  ASSERT_NE(a.end(), pulse);
  EXPECT_EQ("sleep 5000", *(pulse + 1));
  EXPECT_EQ("dtr 1", *(pulse + 2));
  EXPECT_EQ(2u, std::count(line.written.begin(), line.written.end(), '+') / 3);
}

TEST_F(CallSequenceTest, ATwiceUnconfirmedHangupEndsWithZero) {
  g_settings.CallerOnLine = 1;
  line.On("Login: ", "bob\r");
  EXPECT_EQ(0, RunCall());
  EXPECT_EQ("VELDAN STARTED.|LOGIN.|PASSWORD.|UNCERTAIN HANGUP!", Events());
  EXPECT_NE(std::string::npos, line.console.find("\r\nVELDAN: Uncertain hangup!\r\n"));
  EXPECT_TRUE(line.device_open);  // the end of the process closes it
}

TEST_F(CallSequenceTest, ASignalStopsTheRunAtAnyStep) {
  struct Row {
    const char* name;
    bool on_line;
    long long stop_after_ms;
    std::string letters;
  } rows[] = {
      {"during the DTR pulse", false, 2000, "BX"},
      {"waiting for a ring", false, 60'000, "BX"},
      {"at the login prompt", true, 3000, "BX"},
      {"during the hang-up's guard time", true, 16'000, "BLPX"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    std::remove(dir.Path("events.log").c_str());
    Configure();
    g_settings.CallerOnLine = row.on_line;
    if (row.on_line) fresh.On("Login: ", "bob\r", 10'000).ModemHangup();
    else fresh.ModemInit();
    fresh.stop_at_ms = fresh.now_ms + row.stop_after_ms;
    EXPECT_EQ(kStoppedExitCode, RunCall());
    EXPECT_EQ(row.letters, Letters());
    EXPECT_NE(std::string::npos, Events().find("VELDAN STOPPED BY SIGNAL!"));
    EXPECT_NE(std::string::npos, fresh.console.find("\r\nVELDAN: Stopped by signal 15.\r\n"));
    EXPECT_FALSE(fresh.device_open);
    // DTR dropped, then the port closed: the modem hangs up without the escape's guard times.
    ASSERT_GE(fresh.actions.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{"dtr 0", "flush out", "flush in"}),
              std::vector<std::string>(fresh.actions.end() - 3, fresh.actions.end()));
    // Ended at once: no further waiting after the signal.
    EXPECT_EQ(fresh.stop_at_ms, fresh.now_ms);
  }
}

// On a real port the end of the link program hangs the port up: the usual end of a session
// is the port opened again and, without a carrier, "AT" and "OK".
TEST_F(CallSequenceTest, AfterTheLinkProgramThePortIsOpenedAgainToHangUp) {
  g_settings.CallerOnLine = 1;
  SetSetting(g_settings.PPP, "ppp");
  line.On("Login: ", "bob\r").ModemAttention();
  EXPECT_EQ(0, RunCall());
  EXPECT_EQ("BLPIJE", Letters());
  EXPECT_EQ(2, line.opens);
  EXPECT_EQ("\r\nLogin: bobAT\r", line.written);
  EXPECT_FALSE(line.device_open);
}

// The caller hangs up in the silence before "+++" on a line where that makes the port
// unusable (a pseudo-terminal whose far end closed): the escape cannot be written, and the
// second attempt starts from the port opened again, as the first one does.
TEST_F(CallSequenceTest, ACallerWhoHangsUpDuringTheHangup) {
  g_settings.CallerOnLine = 1;
  line.drop_hangs_up = true;
  line.On("Login: ", "bob\r").DropCarrierOn("bob", 1500).ModemAttention();
  EXPECT_EQ(0, RunCall());
  EXPECT_EQ("BLPE", Letters());
  EXPECT_EQ(2, line.opens);
  EXPECT_EQ("\r\nLogin: bobAT\r", line.written);
  EXPECT_EQ(std::string::npos, line.console.find("Uncertain hangup"));
  EXPECT_FALSE(line.device_open);
}

namespace {

// Caller ID between the first two rings, then a ring every six seconds up to the last.
void RingsWithCallerId(FakeLine& l, int rings) {
  l.ModemInit();
  l.Then("\r\nRING\r\n", 2000).Then("\r\nNMBR = 5551234\r\n", 2500);
  for (int ring = 2; ring <= rings; ++ring) l.Then("\r\nRING\r\n", 2000 + 6000 * (ring - 1));
}

}  // namespace

// A number on the deny list is never answered: the call rings out, and the run ends with 0.
TEST_F(CallSequenceTest, ADeniedCallRingsOutUnanswered) {
  g_settings.RING = 2;
  SetSetting(g_settings.DENY, dir.Write("deny", "; robocallers\n1900\n555 ; the one at 555\n").c_str());
  SetSetting(g_settings.LOGS, "%N %E");
  RingsWithCallerId(line, 5);
  long long start = line.now_ms;
  EXPECT_EQ(0, RunCall());
  EXPECT_EQ("VELDAN STARTED.|5551234 RING.|5551234 VELDAN ENDING, CALL REFUSED.", Events());
  EXPECT_EQ("ATZ\r", line.written);  // no ATA, no hang-up
  EXPECT_NE(std::string::npos, line.console.find("\r\nVELDAN: Refusing the call from 5551234.\r\n"));
  // The last ring came 5 s after start-up plus 26 s; ten quiet seconds after it, the run ends.
  EXPECT_GE(line.now_ms - start, 5000 + 26000 + 10000);
  EXPECT_LE(line.now_ms - start, 5000 + 26000 + 11000);
  EXPECT_FALSE(line.device_open);
}

// A list that cannot be read must not lock callers out: it is reported and the call answered.
// A list that does not name the caller lets the call through unremarked. The link program
// finds the number in its environment.
TEST_F(CallSequenceTest, CallsTheDenyListDoesNotStop) {
  struct Row {
    const char* name;
    std::string deny;  // "<none>": no such file
    std::string events;
  } rows[] = {
      {"missing list", "<none>",
       "VELDAN STARTED.|RING.|ERROR READING DENY LIST!|LOGIN.|PASSWORD.|STARTING PPP LINK.|ENDED PPP LINK.|"
       "VELDAN ENDED."},
      {"binary list", std::string(2000, '\x9c'),
       "VELDAN STARTED.|RING.|ERROR READING DENY LIST!|LOGIN.|PASSWORD.|STARTING PPP LINK.|ENDED PPP LINK.|"
       "VELDAN ENDED."},
      {"caller not listed", "1900\n666\n",
       "VELDAN STARTED.|RING.|LOGIN.|PASSWORD.|STARTING PPP LINK.|ENDED PPP LINK.|VELDAN ENDED."},
  };
  setenv("VELDAN_CALLER", "left over", 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    std::remove(dir.Path("events.log").c_str());
    Configure();
    g_settings.RING = 2;
    std::string path = row.deny == "<none>" ? dir.Path("no-such-list") : dir.Write("deny", row.deny);
    SetSetting(g_settings.DENY, path.c_str());
    SetSetting(g_settings.PPP, "test \"$VELDAN_CALLER\" = 5551234");
    fresh.real_commands = true;
    RingsWithCallerId(fresh, 2);
    fresh.On("ATA\r", "ATA\r\r\nCONNECT 33600\r\n", 500).On("Login: ", "bob\r").ModemAttention();
    EXPECT_EQ(0, RunCall());
    EXPECT_EQ(row.events, Events());
    if (row.events.find("DENY") != std::string::npos) {
      EXPECT_NE(std::string::npos, fresh.console.find("\r\nVELDAN: Error reading deny list: " + path + "\r\n"));
    }
    EXPECT_EQ(2, RingsBeforeAnswer(fresh.console)) << fresh.console;
  }
  // Without a number the variable is empty, never what our own environment held.
  FakeLine fresh;
  std::remove(dir.Path("events.log").c_str());
  Configure();
  g_settings.CallerOnLine = 1;
  SetSetting(g_settings.PPP, "test -z \"$VELDAN_CALLER\"");
  fresh.real_commands = true;
  fresh.On("Login: ", "bob\r").ModemAttention();
  EXPECT_EQ(0, RunCall());
  EXPECT_EQ("BLPIJE", Letters());
}
