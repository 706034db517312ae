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

// A stop while the line waits to call back (for the delay, or for rings to stop) or while it
// dials ends the run as every stop does:
// DTR dropped, the port closed, exit code 24.
TEST_F(CallBackTest, AStopDuringTheDelayOrTheDial) {
  struct Row {
    const char* name;
    std::function<void(FakeLine&)> script;
    bool dialled;
  } rows[] = {
      // The sleeps: the name's and the password's line ends settling, the text going out,
      // the escape's two guard times, the delay.
      {"during the delay",
       [](FakeLine& l) {
         LogIn(l);
         l.FailCall(Call::Sleep, 6);
       },
       false},
      {"while the line rings before the dial",
       [](FakeLine& l) {
         LogIn(l);
         for (int i = 0; i < 20; ++i) l.Then("\r\nRING\r\n", 40000 + 6000 * i);  // from the hang-up
         l.stop_at_ms = l.now_ms + 90000;  // the delay ends some 55 s in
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

// A call that comes in while the line waits to call back is never dialled into: a modem that
// goes off hook on a ringing line takes that call, and whoever rang (the caller who just gave
// the password, say) would answer the call-back. The dial waits until the rings have stopped,
// and the number of whoever rang does not replace the caller's.
TEST_F(CallBackTest, NoDialWhileTheLineRings) {
  SetSetting(g_settings.CallerNumber, "5550001");
  LogIn(line);
  // Rings from 40 s after the hang-up, six seconds apart: the last at 52 s, after the delay.
  // (Each step's time counts from the hang-up.)
  line.Then("\r\nRING\r\n\r\nNMBR = 5559999\r\n", 40000)
      .Then("\r\nRING\r\n", 46000)
      .Then("\r\nRING\r\n", 52000);
  Dial(line, "CONNECT 28800");
  line.On("Password: ", "pw\r").ModemAttention();
  EXPECT_EQ(0, RunCall());
  size_t dial = line.console.find("VELDAN:DialOut!");
  ASSERT_NE(std::string::npos, dial) << line.console;
  EXPECT_EQ(3u, Count(line.console.substr(0, dial), "RING\r\n")) << line.console;
  EXPECT_EQ(0u, Count(line.console.substr(dial), "RING\r\n")) << line.console;
  EXPECT_NE(std::string::npos, line.console.find("VELDAN: The line rings; no dial until it stops.\r\n"));
  EXPECT_EQ("5550001", *g_settings.CallerNumber);
  EXPECT_EQ(1u, Count(line.written, "ATDT555-0123\r"));
}

// A line that rings on and on is not dialled at all; the run ends as a failed call-back.
TEST_F(CallBackTest, ALineThatNeverStopsRingingIsNotDialled) {
  g_settings.RTIM = 60;
  LogIn(line);
  for (int i = 0; i < 20; ++i) line.Then("\r\nRING\r\n", 44000 + 6000 * i);  // from the hang-up
  line.ModemAttention();
  EXPECT_EQ(27, RunCall());
  EXPECT_EQ(std::string(kBefore) + "CALL-BACK FAILED!", Events());
  EXPECT_EQ(std::string::npos, line.written.find("ATD")) << line.written;
  EXPECT_NE(std::string::npos, line.console.find("\r\nVELDAN: The line kept ringing, not dialled.\r\n"));
}

// A caller whom the RADIUS server checked is checked by it again after the call-back (its
// accept makes the caller a PPP caller, which must not turn the second check into the local
// list's), and is called back whatever the case of the typed name: many servers (directories,
// databases) take "CAROL" for "carol", and the call-back must not be the one check that does
// not. A name of the local list stays exact: it is checked so.
TEST_F(CallBackTest, ARadiusCallerIsCheckedAgainAndFoundWhateverTheCase) {
  const std::string kAccept = "result=accept\nFramed-IP-Address=10.9.8.7\n";
  struct Row {
    const char* name;
    const char* login;
    bool radius;
    bool called_back;
    std::string second;  // the server's answer to the password after the call-back
    int code;
  } rows[] = {
      {"checked by the server", "carol\r", true, true, kAccept, 0},
      {"checked by the server, refused the second time", "carol\r", true, true, "result=reject\n", 19},
      {"checked by the server, other case", "CAROL\r", true, true, kAccept, 0},
      {"checked by the server, mixed case", "Carol\r", true, true, kAccept, 0},
      {"checked by the server, another name", "carolyn\r", true, false, "", 0},
      {"not in the local list, no server: not ann", "ANN\r", false, false, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine l;
    std::remove(dir.Path("events.log").c_str());
    ConfigureCallBack();
    dir.Write("callback.dat", "ann 555-0123\ncarol 555-0123\n");
    SetSetting(g_settings.BBS, "bbs %L");
    if (row.radius) {
      SetSetting(g_settings.RADIUS, "/etc/veldan/radiusclient.conf");
      l.helper_replies = {kAccept};
      if (row.called_back) l.helper_replies.push_back(row.second);
      l.helper_replies.insert(l.helper_replies.end(), {"result=ok\n", "result=ok\n"});
    }
    if (row.called_back) {
      LogIn(l, row.login);
      Dial(l, "CONNECT 28800");
      l.On("Password: ", "pw\r");
    } else {
      l.On("Login: ", row.login).On("Password: ", "pw\r");
    }
    if (row.code == 0) {
      l.ModemAttention();
    } else {
      l.ModemHangup();
    }
    EXPECT_EQ(row.code, RunCall()) << l.console;
    EXPECT_EQ(row.called_back, Events().find("CALLING BACK.") != std::string::npos) << Events();
    EXPECT_EQ(row.called_back ? 1u : 0u, Count(l.written, "ATDT555-0123\r"));
    size_t asked = 0;
    for (const FakeLine::HelperRun& run : l.helper_runs) asked += run.input.find("request=auth") != std::string::npos;
    EXPECT_EQ(!row.radius ? 0u : row.called_back ? 2u : 1u, asked);
    EXPECT_EQ(row.code == 0 ? 1u : 0u, l.commands.size());
  }
}

// A dial that got no result in time is ended and the modem hung up; when that hang-up is not
// confirmed the modem may still be off hook, or on line, and takes no further dial.
TEST_F(CallBackTest, NoFurtherDialAfterAnUncertainHangup) {
  LogIn(line);
  Dial(line, "");                              // no answer within ATIM
  line.On("\r", "\r\nNO CARRIER\r\n", 100);    // the CR that ends the dial; then no "OK" at all
  EXPECT_EQ(27, RunCall());
  EXPECT_EQ(std::string(kBefore) + "CALL-BACK TRY 1 OF 3: NO RESULT IN TIME.|UNCERTAIN HANGUP BEFORE CALL-BACK!",
            Events());
  EXPECT_EQ(1u, Count(line.written, "ATDT555-0123\r")) << line.written;
  EXPECT_NE(std::string::npos, line.console.find("\r\nVELDAN: Uncertain hangup, no call-back!\r\n")) << line.console;
  EXPECT_FALSE(line.device_open);
}
