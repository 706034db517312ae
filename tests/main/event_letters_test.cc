// Every event, alone: INCL names its one letter, the run is driven to the event over the fake
// line, and the log must hold exactly that event's line. A letter or a text changed in the
// code makes its row fail: the line goes missing, or reads differently.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "main/call_sequence.h"
#include "settings/settings.h"
#include "tests/support/call_fixture.h"

namespace {

class EventLettersTest : public CallFixture {
 protected:
  // ann, listed for a call-back at the number in list, is called back once: the modem
  // answers the dial with answer, and on CONNECT ann gives the password again.
  void CalledBack(FakeLine& l, const std::string& list, const std::string& answer);
};

// The caller side of a call over a ringing modem: login, then the password when one is given.
void Caller(FakeLine& l, const char* login, const char* password = nullptr) {
  l.ModemInit().ModemRingAndConnect().On("Login: ", std::string(login) + "\r");
  if (password) l.On("Password: ", std::string(password) + "\r");
}

void EventLettersTest::CalledBack(FakeLine& l, const std::string& list, const std::string& answer) {
  SetSetting(g_settings.CALLBACK, dir.Write("callback.dat", list).c_str());
  g_settings.CBTRIES = 1;
  Caller(l, "ann", "pw");
  l.ModemHangup().On("ATDT5550123\r", "ATDT5550123\r\r\n" + answer + "\r\n", 5000);
  if (answer.rfind("CONNECT", 0) == 0) l.On("Password: ", "pw\r");
}

}  // namespace

TEST_F(EventLettersTest, EachEventIsLoggedUnderItsLetterWithItsText) {
  // ann is listed with the password "pw" and gets the PPP program; eve is not listed and gets
  // the BBS program. The modem confirms the hang-up: after a link program, which hangs the
  // port up as it ends, the one without a carrier ("AT"); before, the escape and "ATH0".
  enum Hangup { kEscape, kAttention, kUnconfirmed };
  struct Row {
    char letter;
    const char* how;
    std::function<void(FakeLine&)> script;
    int code;
    std::string log;  // the lines logged, joined by "|"
    Hangup hangup = kEscape;
  } rows[] = {
      {'B', "start-up", [](FakeLine& l) { Caller(l, "ann", "pw"); }, 0, "VELDAN STARTED.", kAttention},
      {'R', "a ring", [](FakeLine& l) { Caller(l, "ann", "pw"); }, 0, "RING.", kAttention},
      {'N', "no CONNECT after the ring", [](FakeLine& l) { l.ModemInit().ModemRingAndConnect("NO CARRIER"); }, 15,
       "NO CONNECTION AFTER RING!"},
      {'O', "six blank logins",
       [](FakeLine& l) {
         l.ModemInit().ModemRingAndConnect();
         for (int i = 0; i < 6; ++i) l.On("Login: ", "\r");
       },
       17, "FAILURE TO GET LOGIN!"},
      {'L', "a login name", [](FakeLine& l) { Caller(l, "ann", "pw"); }, 0, "LOGIN.", kAttention},
      {'S', "a wrong password", [](FakeLine& l) { Caller(l, "ann", "PW"); }, 19, "SECURITY EVENT, WRONG PASSWORD!"},
      {'Q', "a wrong password", [](FakeLine& l) { Caller(l, "ann", "PW"); }, 19, "BAD/NO PASSWORD!"},
      {'P', "the right password", [](FakeLine& l) { Caller(l, "ann", "pw"); }, 0, "PASSWORD.", kAttention},
      {'I', "a listed caller", [](FakeLine& l) { Caller(l, "ann", "pw"); }, 0, "STARTING PPP LINK.", kAttention},
      {'J', "a listed caller", [](FakeLine& l) { Caller(l, "ann", "pw"); }, 0, "ENDED PPP LINK.", kAttention},
      {'M', "an unlisted caller", [](FakeLine& l) { Caller(l, "eve"); }, 0, "STARTING BBS LINK.", kAttention},
      {'Z', "an unlisted caller", [](FakeLine& l) { Caller(l, "eve"); }, 0, "ENDED BBS LINK.", kAttention},
      {'E', "a call served", [](FakeLine& l) { Caller(l, "ann", "pw"); }, 0, "VELDAN ENDED.", kAttention},
      {'E', "no ring", [](FakeLine& l) { l.ModemInit(); }, 0, "VELDAN ENDING, NO CALLER."},
      {'X', "the port does not open", [](FakeLine& l) { l.FailCall(Call::OpenDevice, 1); }, 13,
       "ERROR OPENING COM PORT!"},
      {'X', "the modem does not echo", [](FakeLine& l) { l.On("ATZ\r", "\r\nOK\r\n"); }, 14,
       "ERROR INITIALIZING MODEM!"},
      {'X', "no CONNECT after the ring", [](FakeLine& l) { l.ModemInit().ModemRingAndConnect("NO CARRIER"); }, 15,
       "NO CONNECTION AFTER RING!"},
      {'X', "the welcome text is missing",
       [](FakeLine& l) {
         SetSetting(g_settings.HELO, "/nonexistent/welcome.txt");
         Caller(l, "ann", "pw");
       },
       16, "ERROR SENDING HELO!"},
      {'X', "six blank logins",
       [](FakeLine& l) {
         l.ModemInit().ModemRingAndConnect();
         for (int i = 0; i < 6; ++i) l.On("Login: ", "\r");
       },
       17, "FAILURE TO GET LOGIN!"},
      {'X', "the user list is missing",
       [](FakeLine& l) {
         SetSetting(g_settings.LIST, "/nonexistent/users.dat");
         Caller(l, "ann", "pw");
       },
       18, "ERROR READING USER LIST!"},
      {'X', "a wrong password", [](FakeLine& l) { Caller(l, "ann", "PW"); }, 19, "BAD/NO PASSWORD!"},
      {'X', "the PPP program fails",
       [](FakeLine& l) {
         l.command_result = 1;
         Caller(l, "ann", "pw");
       },
       20, "SPAWNING PPP DID NOT RETURN 0!", kAttention},
      {'X', "the POST text is missing",
       [](FakeLine& l) {
         SetSetting(g_settings.POST, "/nonexistent/post.txt");
         Caller(l, "eve");
       },
       21, "ERROR SENDING POST!"},
      {'X', "the BBS program fails",
       [](FakeLine& l) {
         l.command_result = 1;
         Caller(l, "eve");
       },
       22, "SPAWNING BBS DID NOT RETURN 0!", kAttention},
      {'X', "the carrier gone before the PPP program",
       [](FakeLine& l) {
         Caller(l, "ann", "pw");
         l.carrier_gone_at_start = true;
       },
       20, "NO CARRIER, PPP NOT STARTED!", kAttention},
      {'X', "the carrier gone during the POST text",
       [](FakeLine& l) {
         Caller(l, "eve");
         l.DropCarrierOn("Guests welcome", 0);
       },
       22, "NO CARRIER, BBS NOT STARTED!", kAttention},
      {'X', "the hang-up is never confirmed", [](FakeLine& l) { Caller(l, "ann", "pw"); }, 0, "UNCERTAIN HANGUP!", kUnconfirmed},
      {'X', "the port does not close",
       [](FakeLine& l) {
         l.FailCall(Call::CloseDevice, 2);  // the first closes the port hung up by the program
         Caller(l, "ann", "pw");
       },
       23, "ERROR CLOSING COM PORT!", kAttention},
      {'C', "a caller to call back", [this](FakeLine& l) { CalledBack(l, "ann 5550123\n", "CONNECT 2400"); }, 0,
       "CALLING BACK.", kAttention},
      {'D', "a call-back dial", [this](FakeLine& l) { CalledBack(l, "ann 5550123\n", "CONNECT 2400"); }, 0,
       "CALL-BACK TRY 1 OF 1: CONNECT.", kAttention},
      {'D', "a busy call-back dial", [this](FakeLine& l) { CalledBack(l, "ann 5550123\n", "BUSY"); }, 27,
       "CALL-BACK TRY 1 OF 1: BUSY."},
      {'X', "every call-back dial fails", [this](FakeLine& l) { CalledBack(l, "ann 5550123\n", "BUSY"); }, 27,
       "CALL-BACK FAILED!"},
      {'X', "a call-back number with a command",
       [this](FakeLine& l) {
         SetSetting(g_settings.CALLBACK, dir.Write("callback.dat", "ann 555;H\n").c_str());
         Caller(l, "ann", "pw");
       },
       18, "CALL-BACK NUMBER REFUSED!"},
      {'X', "the call-back list is missing",
       [](FakeLine& l) {
         SetSetting(g_settings.CALLBACK, "/nonexistent/callback.dat");
         Caller(l, "ann", "pw");
       },
       18, "ERROR READING CALL-BACK LIST!"},
      {'X', "a stop signal",
       [](FakeLine& l) {
         l.stop_at_ms = l.now_ms + 1000;
         l.ModemInit();
       },
       kStoppedExitCode, "VELDAN STOPPED BY SIGNAL!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(1, row.letter) + ": " + row.how);
    FakeLine l;
    std::remove(dir.Path("events.log").c_str());
    Configure();
    SetSetting(g_settings.INCL, std::string(1, row.letter).c_str());
    SetSetting(g_settings.PPP, "ppp %L");
    SetSetting(g_settings.BBS, "bbs %L");
    SetSetting(g_settings.POST, dir.Write("post.txt", "Guests welcome\r\n").c_str());
    row.script(l);
    if (row.hangup == kEscape) l.ModemHangup();
    if (row.hangup == kAttention) l.ModemAttention();
    EXPECT_EQ(row.code, RunCall());
    EXPECT_EQ(row.log, Events());
  }
}
