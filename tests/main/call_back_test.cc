#include "main/call_back.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "main/call_sequence.h"
#include "settings/settings.h"
#include "tests/support/call_fixture.h"

namespace {

// A caller already on line (-o) who logs in as ann (password "pw") and is listed for a
// call-back at 555-0123: three tries, 45 s before the first and 20 s between them.
class CallBackTest : public CallFixture {
 protected:
  CallBackTest() { ConfigureCallBack(); }
  void ConfigureCallBack() {
    Configure();
    Settings& s = g_settings;
    s.CallerOnLine = 1;
    SetSetting(s.CallerSpeed, "33600");
    SetSetting(s.INCL, "BRNOLSQPIJMZEXCD");
    SetSetting(s.PPP, "ppp %C %L");
    SetSetting(s.CALLBACK, dir.Write("callback.dat", "; numbers\nann 555-0123\nbob 555;ATH1\n").c_str());
    s.CBDELAY = 45;
    s.CBPAUSE = 20;
    s.CBTRIES = 3;
  }
  // The caller's side up to the hang-up for the call-back: login, password, the escape and
  // "ATH0".
  static void LogIn(FakeLine& l, const char* login = "ann\r") {
    l.On("Login: ", login).On("Password: ", "pw\r").ModemHangup();
  }
  // One dial of 555-0123 and the modem's answer to it after ms (no answer: only the echo).
  static void Dial(FakeLine& l, const std::string& answer, int ms = 15000) {
    l.On("ATDT555-0123\r", "ATDT555-0123\r" + (answer.empty() ? "" : "\r\n" + answer + "\r\n"), ms);
  }
  // The sleeps of the run, in order, in milliseconds.
  static std::vector<std::string> Sleeps(const FakeLine& l) {
    std::vector<std::string> out;
    for (const std::string& a : l.actions) {
      if (a.rfind("sleep ", 0) == 0) out.push_back(a.substr(6));
    }
    return out;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  }
};

const char kBefore[] = "VELDAN STARTED.|LOGIN.|PASSWORD.|CALLING BACK.|";

}  // namespace

// The ways a call-back goes: what the modem answers to each dial, how the run ends, what it
// logged, and the link program it started.
TEST_F(CallBackTest, Paths) {
  struct Row {
    const char* name;
    std::function<void(FakeLine&)> script;
    int code;
    std::string events;   // after kBefore
    std::string command;  // the program started, or ""
    int dials;
  } rows[] = {
      {"connected on the first try",
       [](FakeLine& l) {
         LogIn(l);
         Dial(l, "CONNECT 28800");
         l.On("Password: ", "pw\r").ModemAttention();
       },
       0, "CALL-BACK TRY 1 OF 3: CONNECT.|PASSWORD.|STARTING PPP LINK.|ENDED PPP LINK.|VELDAN ENDED.",
       "ppp 28800 'ann'", 1},
      {"busy, then connected",
       [](FakeLine& l) {
         LogIn(l);
         Dial(l, "BUSY", 3000);
         Dial(l, "CONNECT 2400");
         l.On("Password: ", "pw\r").ModemAttention();
       },
       0,
       "CALL-BACK TRY 1 OF 3: BUSY.|CALL-BACK TRY 2 OF 3: CONNECT.|PASSWORD.|STARTING PPP LINK.|"
       "ENDED PPP LINK.|VELDAN ENDED.",
       "ppp 2400 'ann'", 2},
      {"busy every try",
       [](FakeLine& l) {
         LogIn(l);
         for (int i = 0; i < 3; ++i) Dial(l, "BUSY", 3000);
         l.ModemAttention();
       },
       27,
       "CALL-BACK TRY 1 OF 3: BUSY.|CALL-BACK TRY 2 OF 3: BUSY.|CALL-BACK TRY 3 OF 3: BUSY.|CALL-BACK FAILED!", "",
       3},
      {"every other failing answer, and none at all",
       [](FakeLine& l) {
         g_settings.CBTRIES = 6;
         LogIn(l);
         for (const char* answer : {"NO ANSWER", "NO CARRIER", "NO DIALTONE", "ERROR"}) Dial(l, answer);
         Dial(l, "");  // the modem never answers: the dial is ended and the modem hung up
         l.On("\r", "\r\nNO CARRIER\r\n").ModemHangup();
         Dial(l, "CONNECT");  // no speed: BAUD's
         l.On("Password: ", "pw\r").ModemAttention();
       },
       0,
       "CALL-BACK TRY 1 OF 6: NO ANSWER.|CALL-BACK TRY 2 OF 6: NO CARRIER.|CALL-BACK TRY 3 OF 6: NO DIALTONE.|"
       "CALL-BACK TRY 4 OF 6: ERROR.|CALL-BACK TRY 5 OF 6: NO RESULT IN TIME.|CALL-BACK TRY 6 OF 6: CONNECT.|"
       "PASSWORD.|STARTING PPP LINK.|ENDED PPP LINK.|VELDAN ENDED.",
       "ppp 57600 'ann'", 6},
      {"the wrong password after the call-back",
       [](FakeLine& l) {
         LogIn(l);
         Dial(l, "CONNECT 28800");
         l.On("Password: ", "PW\r").ModemHangup();
       },
       19, "CALL-BACK TRY 1 OF 3: CONNECT.|SECURITY EVENT, WRONG PASSWORD!|BAD/NO PASSWORD!|BAD/NO PASSWORD!", "",
       1},
      {"the carrier gone at CONNECT",
       [](FakeLine& l) {
         g_settings.CBTRIES = 1;
         LogIn(l);
         Dial(l, "CONNECT 28800");
         l.DropCarrierOn("", 15500);  // while the line settles after CONNECT
         l.ModemAttention();
       },
       27, "CALL-BACK TRY 1 OF 1: NO CARRIER.|CALL-BACK FAILED!", "", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine l;
    std::remove(dir.Path("events.log").c_str());
    ConfigureCallBack();
    row.script(l);
    EXPECT_EQ(row.code, RunCall());
    EXPECT_EQ(kBefore + row.events, Events());
    EXPECT_EQ(row.command.empty() ? 0u : 1u, l.commands.size());
    if (!row.command.empty() && !l.commands.empty()) {
      EXPECT_EQ(row.command, l.commands[0]);
    }
    EXPECT_EQ(static_cast<size_t>(row.dials), Count(l.written, "ATDT555-0123\r")) << l.written;
    // The caller was told, then the line hung up, waited, and dialled.
    size_t told = l.written.find("Password: ..\r\nThe line will call you back.\r\n");
    size_t hangup = l.written.find("ATH0\r");
    ASSERT_NE(std::string::npos, told) << l.written;
    EXPECT_LT(told, hangup);
    EXPECT_LT(hangup, l.written.find("ATDT"));
    std::vector<std::string> sleeps = Sleeps(l);
    auto delay = std::find(sleeps.begin(), sleeps.end(), "45000");
    ASSERT_NE(sleeps.end(), delay);
    EXPECT_EQ(static_cast<long>(row.dials - 1), std::count(delay, sleeps.end(), "20000"));
    EXPECT_NE(std::string::npos, l.console.find("\r\nVELDAN: The line will call back at 555-0123.\r\n"));
    if (row.code == 27) {
      EXPECT_NE(std::string::npos, l.console.find("\r\nVELDAN: Call-back failed!\r\n")) << l.console;
      EXPECT_NE(std::string::npos, l.console.find("Returning Error Code 27\r\n")) << l.console;
    }
    EXPECT_FALSE(l.device_open);
  }
}

// An entry whose number could carry modem commands is never dialled, and the caller never
// gets in without the call-back instead; a list that cannot be read ends the run the same way.
TEST_F(CallBackTest, ARefusedEntryIsNeverDialled) {
  struct Row {
    const char* name;
    std::function<void()> setup;
    const char* login;
    std::string console;  // <dir>: the test's folder
    std::string event;
  } rows[] = {
      {"a command in the number", [] {}, "bob\r",
       "\r\nVELDAN: Call-back number refused, not dialled!\r\n\r\nVELDAN: <dir>/callback.dat:3: the call-back entry "
       "of bob is not used: the number holds \";\", which would return the modem to command state\r\n",
       "CALL-BACK NUMBER REFUSED!"},
      {"the list is missing", [] { SetSetting(g_settings.CALLBACK, "/nonexistent/callback.dat"); }, "bob\r",
       "\r\nVELDAN: Error reading call-back list: /nonexistent/callback.dat\r\n"
       "\r\nVELDAN: /nonexistent/callback.dat: No such file or directory\r\n",
       "ERROR READING CALL-BACK LIST!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine l;
    std::remove(dir.Path("events.log").c_str());
    ConfigureCallBack();
    row.setup();
    l.On("Login: ", row.login).ModemHangup();
    EXPECT_EQ(18, RunCall());
    EXPECT_EQ("VELDAN STARTED.|LOGIN.|PASSWORD.|" + row.event, Events());
    std::string console = row.console;
    for (size_t at; (at = console.find("<dir>")) != std::string::npos;) console.replace(at, 5, dir.path());
    EXPECT_NE(std::string::npos, l.console.find(console)) << l.console;
    EXPECT_EQ(std::string::npos, l.written.find("ATD"));
    EXPECT_EQ(std::string::npos, l.written.find("call you back"));
    EXPECT_TRUE(l.commands.empty());
    EXPECT_FALSE(l.device_open);
  }
}

// A caller without an entry goes on as ever.
TEST_F(CallBackTest, ACallerWithoutAnEntryIsNotCalledBack) {
  SetSetting(g_settings.CALLBACK, dir.Write("callback.dat", "ann 555-0123\n").c_str());
  line.On("Login: ", "bob\r").ModemAttention();
  EXPECT_EQ(0, RunCall());
  EXPECT_EQ("VELDAN STARTED.|LOGIN.|PASSWORD.|STARTING PPP LINK.|ENDED PPP LINK.|VELDAN ENDED.", Events());
  EXPECT_EQ(std::string::npos, line.written.find("ATD"));
}

// A stop while the line waits to call back or while it dials ends the run as every stop does:
// DTR dropped, the port closed, exit code 24.
TEST_F(CallBackTest, AStopDuringTheDelayOrTheDial) {
  struct Row {
    const char* name;
    std::function<void(FakeLine&)> script;
    bool dialled;
  } rows[] = {
      // The sleeps: the text going out, the escape's two guard times, the delay.
      {"during the delay",
       [](FakeLine& l) {
         LogIn(l);
         l.FailCall(Call::Sleep, 4);
       },
       false},
      {"during the dial",
       [](FakeLine& l) {
         LogIn(l);
         Dial(l, "");
         l.stop_at_ms = l.now_ms + 90000;  // the dial starts some 55 s in and waits up to 60 s
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine l;
    std::remove(dir.Path("events.log").c_str());
    ConfigureCallBack();
    row.script(l);
    EXPECT_EQ(kStoppedExitCode, RunCall());
    EXPECT_EQ(std::string(kBefore) + "VELDAN STOPPED BY SIGNAL!", Events());
    EXPECT_EQ(row.dialled, l.written.find("ATDT555-0123\r") != std::string::npos) << l.written;
    if (!row.dialled) {
      std::vector<std::string> sleeps = Sleeps(l);
      ASSERT_FALSE(sleeps.empty());
      EXPECT_EQ("45000", sleeps.back());
    }
    // DTR dropped after the delay began, nothing dialled after it.
    auto delay = std::find(l.actions.begin(), l.actions.end(), "sleep 45000");
    ASSERT_NE(l.actions.end(), delay);
    EXPECT_NE(l.actions.end(), std::find(delay, l.actions.end(), "dtr 0"));
    EXPECT_FALSE(l.device_open);
    EXPECT_TRUE(l.commands.empty());
  }
}
