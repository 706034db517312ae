#include "main/call_sequence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <functional>

#include "main/failure_pause.h"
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
       "\r\nVELDAN: Error opening com port: com1\r\n"
       "\r\nVELDAN: /dev/ttyS0 refuses the line settings 115200 crtscts!\r\n"},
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

// A stop signal while we wait on another program's lock (one being written) ends the run as
// a stop: no port error, and no reason left over from an earlier call.
TEST_F(CallSequenceTest, AStopWhileTheLockIsTakenIsAStop) {
  TempDir locks;
  locks.Write("LCK..ttyS0", "");
  SetSetting(g_settings.LOCK, locks.path().c_str());
  line.ModemInit();
  line.stop_at_ms = line.now_ms + 300;
  EXPECT_EQ(kStoppedExitCode, RunCall());
  EXPECT_EQ("VELDAN STARTED.|VELDAN STOPPED BY SIGNAL!", Events());
  EXPECT_NE(std::string::npos, line.console.find("\r\nVELDAN: Stopped by signal 15.\r\n")) << line.console;
  EXPECT_EQ(std::string::npos, line.console.find("com port")) << line.console;
  EXPECT_EQ(std::string::npos, line.console.find("lock")) << line.console;
  EXPECT_EQ(0, line.Calls(Call::OpenDevice));
  EXPECT_EQ("", locks.Read("LCK..ttyS0"));  // the other program's, left alone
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

// A USB modem line (cdc-acm) takes calls back to back, the service starting veldan anew after
// each. The link program's end hangs the port up, DTR drops (HUPCL) and the modem ends the
// call; the driver learns of that carrier drop only when the port is opened again and, with
// the program's carrier watch still on, hangs that first open up. The hang-up is confirmed
// all the same, within a second of the program's end and without the long reset pulse, and
// the next run, knowing it, skips its start pulse.
TEST_F(CallSequenceTest, CallsBackToBackOnAUsbModem) {
  struct Row {
    const char* name;
    int32_t hangup;
    int dtr_drops_after_the_first_run;  // the DTR hang-up's own, or none
  } rows[] = {{"HANGUP: dtr", kHangupDtr, 1}, {"HANGUP: escape", kHangupEscape, 0}};
  constexpr int kCalls = 3;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(dir.Path("events.log").c_str());
    TempDir run;
    std::string port = run.Write("ttyACM0", "");
    FakeLine usb;
    usb.drop_reported_at_open = true;
    // Hang-up records kept from one run to the next, as in /run/veldan.
    setenv("VELDAN_RUN_DIR", run.Path("run").c_str(), 1);
    for (int call = 0; call < kCalls; ++call) {
      usb.ModemInit().ModemRingAndConnect().On("Login: ", "bob\r");
      if (row.hangup == kHangupEscape) usb.ModemAttention();
    }
    long long program_ended = 0;
    usb.while_command_runs = [&] { program_ended = usb.now_ms; };
    for (int call = 0; call < kCalls; ++call) {
      SCOPED_TRACE("call " + std::to_string(call + 1));
      // A fresh process: its settings from the configuration alone.
      ResetSettings();
      InitDefaults();
      Configure();
      SetSetting(g_settings.LOCK, "none");
      SetSetting(g_settings.PORT, port.c_str());
      SetSetting(g_settings.PPP, "ppp");
      g_settings.HANGUP = row.hangup;
      g_settings.PULSE = 500;
      usb.carrier = true;  // the next caller's
      usb.actions.clear();
      std::string console_before = usb.console;
      ASSERT_EQ(0, RunCall());
      std::string console = usb.console.substr(console_before.size());
      EXPECT_EQ(std::string::npos, console.find("escaping")) << console;
      EXPECT_EQ(std::string::npos, console.find("Uncertain")) << console;
      EXPECT_LE(usb.now_ms - program_ended, 1000) << "from the program's end to the port closed";
      int drops = static_cast<int>(std::count(usb.actions.begin(), usb.actions.end(), "dtr 0"));
      EXPECT_EQ(row.dtr_drops_after_the_first_run + (call == 0 ? 1 : 0), drops) << "the start pulse only once";
      EXPECT_FALSE(usb.device_open);
      usb.now_ms += 100;  // the service's restart delay
    }
    EXPECT_EQ("BRLPIJEBRLPIJEBRLPIJE", Letters());
  }
  setenv("VELDAN_RUN_DIR", "", 1);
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

// The port that fails while a refused call rings out ends the run as any failed wait does.
TEST_F(CallSequenceTest, APortThatFailsWhileARefusedCallRingsOut) {
  SetSetting(g_settings.DENY, dir.Write("deny", "555\n").c_str());
  line.ModemInit().Then("\r\nNMBR = 5551234\r\n", 1000).Then("\r\nRING\r\n", 1000).HangUpOn("", 3000);
  EXPECT_EQ(kWaitFailedExitCode, RunCall());
  EXPECT_EQ("VELDAN STARTED.|RING.|PORT OR MODEM FAILED WHILE WAITING FOR A CALL!", Events());
  EXPECT_NE(std::string::npos, line.console.find("\r\nVELDAN: /dev/ttyS0: end of file: the line was hung up\r\n"));
  EXPECT_EQ("ATZ\r", line.written);
  EXPECT_FALSE(line.device_open);
}

// Who is answered when DENY and ALLOW are both in play. DENY wins; an ALLOW list answers only
// the numbers it names, and a call without caller ID only when it holds "-"; an ALLOW list that
// cannot be read refuses the call (a DENY list that cannot be read does not). A refused call
// looks the same whichever list refused it.
TEST_F(CallSequenceTest, AllowAndDenyListsDecideWhoIsAnswered) {
  const std::string kAnswered = "LOGIN.|PASSWORD.|VELDAN ENDED.";
  const std::string kRefused = "VELDAN ENDING, CALL REFUSED.";
  struct Row {
    const char* name;
    std::string deny, allow;  // "": key not set; "<none>": names a file that is not there
    const char* number;       // nullptr: no caller ID
    std::string events;       // after "VELDAN STARTED.|RING."
  } rows[] = {
      {"allowed prefix", "", "; the office\n0301\n555\n", "5551234", kAnswered},
      {"whole number allowed", "", "5551234\n", "5551234", kAnswered},
      {"not on the allow list", "", "0301\n5551235\n", "5551234", kRefused},
      {"empty allow list", "", "; nobody yet\n", "5551234", kRefused},
      {"no caller ID, not allowed", "", "555\n", nullptr, kRefused},
      {"no caller ID, allowed by \"-\"", "", "555\n-\n", nullptr, kAnswered},
      {"\"-\" lets no number in", "", "-\n", "5551234", kRefused},
      {"withheld, allowed by P", "", "P\n", "P", kAnswered},
      {"deny wins over allow", "5551\n", "555\n", "5551234", kRefused},
      {"deny elsewhere, allowed", "1900\n", "555\n", "5551234", kAnswered},
      {"deny names no caller ID", "-\n", "-\n555\n", nullptr, kRefused},
      {"no allow list: deny alone decides", "1900\n", "", "5551234", kAnswered},
      {"unreadable allow list refuses", "", "<none>", "5551234", "ERROR READING ALLOW LIST!|" + kRefused},
      {"unreadable allow list, listed caller", "", std::string(2000, '\x9c') + "555\n", "5551234",
       "ERROR READING ALLOW LIST!|" + kRefused},
      {"unreadable deny list, allowed", "<none>", "555\n", "5551234", "ERROR READING DENY LIST!|" + kAnswered},
      {"unreadable deny list, not allowed", "<none>", "0301\n", "5551234",
       "ERROR READING DENY LIST!|" + kRefused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    std::remove(dir.Path("events.log").c_str());
    Configure();
    g_settings.RING = 2;
    auto list = [&](const std::string& content, const char* name) {
      return content == "<none>" ? dir.Path(std::string("no-such-") + name) : dir.Write(name, content);
    };
    if (!row.deny.empty()) SetSetting(g_settings.DENY, list(row.deny, "deny").c_str());
    if (!row.allow.empty()) SetSetting(g_settings.ALLOW, list(row.allow, "allow").c_str());
    fresh.ModemInit().Then("\r\nRING\r\n", 2000);
    if (row.number) fresh.Then(std::string("\r\nNMBR = ") + row.number + "\r\n", 2500);
    fresh.Then("\r\nRING\r\n", 8000);
    bool answered = row.events.ends_with(kAnswered);
    if (answered) fresh.On("ATA\r", "ATA\r\r\nCONNECT 33600\r\n", 500).On("Login: ", "bob\r").ModemHangup();
    EXPECT_EQ(0, RunCall());
    EXPECT_EQ("VELDAN STARTED.|RING.|" + row.events, Events());
    std::string refusal = std::string("\r\nVELDAN: Refusing the call from ") + (row.number ? row.number : "a caller without caller ID") + ".\r\n";
    if (answered) {
      EXPECT_EQ(std::string::npos, fresh.console.find(refusal)) << fresh.console;
    } else {
      EXPECT_EQ("ATZ\r", fresh.written);  // no ATA, no hang-up
      EXPECT_NE(std::string::npos, fresh.console.find(refusal)) << fresh.console;
    }
    // An unreadable list is named, and the next line says why.
    for (const char* which : {"allow", "deny"}) {
      std::string upper = which == std::string("allow") ? "ALLOW" : "DENY";
      if (row.events.find("ERROR READING " + upper) == std::string::npos) continue;
      const std::string& path = upper == "ALLOW" ? *g_settings.ALLOW : *g_settings.DENY;
      std::string why = path.find("no-such-") != std::string::npos ? ": No such file" : ":1: the line is longer than";
      EXPECT_NE(std::string::npos,
                fresh.console.find("\r\nVELDAN: Error reading " + std::string(which) + " list: " + path + "\r\n\r\nVELDAN: " + path + why))
          << fresh.console;
    }
    EXPECT_FALSE(fresh.device_open);
  }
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

// Each failure of the port, the lock or the modem says why on a console line of its own, right
// after the failure's message.
TEST_F(CallSequenceTest, FailuresSayWhy) {
  struct Row {
    const char* name;
    std::function<void(FakeLine&, TempDir&)> script;
    int code;
    std::string message;  // the failure's message and the reason line after it
  } rows[] = {
      {"missing device", [](FakeLine& l, TempDir&) { l.FailCall(Call::OpenDevice, 1, ENOENT); }, 13,
       "\r\nVELDAN: Error opening com port: com1\r\n\r\nVELDAN: /dev/ttyS0: No such file or directory\r\n"},
      {"a file that is no terminal", [](FakeLine& l, TempDir&) { l.FailCall(Call::OpenDevice, 1, ENOTTY); }, 13,
       "\r\nVELDAN: /dev/ttyS0: not a terminal\r\n"},
      {"no permission", [](FakeLine& l, TempDir&) { l.FailCall(Call::OpenDevice, 1, EACCES); }, 13,
       "\r\nVELDAN: /dev/ttyS0: Permission denied\r\n"},
      {"held open exclusively", [](FakeLine& l, TempDir&) { l.FailCall(Call::OpenDevice, 1, EBUSY); }, 13,
       "\r\nVELDAN: /dev/ttyS0: Device or resource busy\r\n"},
      {"locked by a live process",
       [](FakeLine&, TempDir& d) {
         SetSetting(g_settings.LOCK, d.path().c_str());
         d.Write("LCK..ttyS0", "         1\n");
       },
       13, "\r\nVELDAN: Error opening com port: com1\r\n\r\nVELDAN: /dev/ttyS0 is locked by process 1.\r\n"},
      {"no lock directory",
       [](FakeLine&, TempDir& d) { SetSetting(g_settings.LOCK, d.Path("no-such-dir").c_str()); }, 13,
       "\r\nVELDAN: cannot create the lock file <dir>/no-such-dir/LCK..ttyS0: No such file or directory\r\n"},
      {"PORT removed", [](FakeLine&, TempDir&) { g_settings.PORT.reset(); }, 13,
       "\r\nVELDAN: Error opening com port: (null)\r\n\r\nVELDAN: no port is configured (PORT: is empty)\r\n"},
      {"a silent modem", [](FakeLine&, TempDir&) {}, 14,
       "\r\nVELDAN: Error initializing modem!\r\n\r\nVELDAN: /dev/ttyS0: no answer from the modem within 5 seconds\r\n"},
      {"echo off", [](FakeLine& l, TempDir&) { l.On("ATZ\r", "\r\nOK\r\n"); }, 14,
       "\r\nVELDAN: /dev/ttyS0: no echo of \"ATZ\" within 5 seconds (the modem must echo commands); its last line: "
       "\"OK\"\r\n"},
      {"ERROR", [](FakeLine& l, TempDir&) { l.On("ATZ\r", "ATZ\r\r\nERROR\r\n"); }, 14,
       "\r\nVELDAN: /dev/ttyS0: no \"OK\" within 5 seconds; the modem's last line: \"ERROR\"\r\n"},
      {"the echo alone", [](FakeLine& l, TempDir&) { l.On("ATZ\r", "ATZ\r"); }, 14,
       "\r\nVELDAN: /dev/ttyS0: the modem echoed \"ATZ\" but gave no answer within 5 seconds\r\n"},
      {"a read error", [](FakeLine& l, TempDir&) { l.FailCall(Call::DeviceRead, 1, EIO); }, 14,
       "\r\nVELDAN: Error initializing modem!\r\n\r\nVELDAN: /dev/ttyS0: Input/output error\r\n"},
      {"a write error", [](FakeLine& l, TempDir&) { l.FailCall(Call::DeviceWrite, 1, EIO); }, 14,
       "\r\nVELDAN: Error initializing modem!\r\n\r\nVELDAN: /dev/ttyS0: Input/output error\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    TempDir locks;
    Configure();
    row.script(fresh, locks);
    EXPECT_EQ(row.code, RunCall());
    std::string message = row.message;
    if (size_t at = message.find("<dir>"); at != std::string::npos) message.replace(at, 5, locks.path());
    EXPECT_NE(std::string::npos, fresh.console.find(message)) << fresh.console;
    EXPECT_FALSE(fresh.device_open);
  }
}

// While the line waits for a call, a port that fails (a read error, the port hung up: a USB
// modem pulled out) or a modem that sends a line longer than a line holds is no "no caller":
// the run ends with its own message, reason, event and exit code. No call was answered, so
// nothing is hung up; the port is closed and its lock removed.
TEST_F(CallSequenceTest, APortOrModemFailingWhileWaitingIsNoNoCaller) {
  struct Row {
    const char* name;
    void (*script)(FakeLine&);
    std::string reason;
  } rows[] = {
      // The init reads its nine bytes ("ATZ", CR, CR, LF "OK", CR), the wait one LF.
      {"a read error", [](FakeLine& l) { l.FailCall(Call::DeviceRead, 11, EIO); }, "/dev/ttyS0: Input/output error"},
      {"the port hung up", [](FakeLine& l) { l.HangUpOn("", 60'000); },
       "/dev/ttyS0: end of file: the line was hung up"},
      {"a line too long", [](FakeLine& l) { l.Then(std::string(600, 'x'), 60'000); },
       "/dev/ttyS0: the modem sent 510 bytes without a line end"},
      // One ring of two, then the port fails: no call that rang out.
      {"a ring, then the port hung up",
       [](FakeLine& l) {
         g_settings.RING = 2;
         l.Then("\r\nRING\r\n", 2000).HangUpOn("", 3000);
       },
       "/dev/ttyS0: end of file: the line was hung up"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    TempDir locks;
    std::remove(dir.Path("events.log").c_str());
    Configure();
    SetSetting(g_settings.LOCK, locks.path().c_str());
    fresh.ModemInit();
    row.script(fresh);
    EXPECT_EQ(kWaitFailedExitCode, RunCall());
    EXPECT_EQ("VELDAN STARTED.|PORT OR MODEM FAILED WHILE WAITING FOR A CALL!", Events());
    EXPECT_NE(std::string::npos, fresh.console.find("\r\nVELDAN: Port or modem failed while waiting for a call!\r\n"
                                                    "\r\nVELDAN: " + row.reason + "\r\n"
                                                    "Returning Error Code 25\r\n"))
        << fresh.console;
    EXPECT_EQ(std::string::npos, fresh.console.find("No caller"));
    EXPECT_EQ("ATZ\r", fresh.written);  // nothing to hang up
    EXPECT_FALSE(fresh.device_open);
    EXPECT_EQ(std::string::npos, fresh.console.find("HangupTheModem"));
    UnlockPort();  // as main() does; the lock must be gone already
    EXPECT_EQ("<missing>", locks.Read("LCK..ttyS0"));
  }
}

// A caller who hangs up after the first of two rings leaves a working line: the count starts
// again, and the next call is answered.
TEST_F(CallSequenceTest, ACallerWhoHangsUpBetweenRingsLeavesTheLineWaiting) {
  g_settings.RING = 2;
  line.ModemInit().Then("\r\nRING\r\n", 2000);
  line.Then("\r\nRING\r\n", 20'000).Then("\r\nRING\r\n", 6000);
  line.On("ATA\r", "ATA\r\r\nCONNECT 33600\r\n", 500).On("Login: ", "bob\r").ModemHangup();
  EXPECT_EQ(0, RunCall());
  EXPECT_EQ("BRLPE", Letters());
  EXPECT_EQ(3, RingsBeforeAnswer(line.console));
}

// A log file that cannot be opened is said once, with its name and the reason; the run goes
// on as it would with a log.
TEST_F(CallSequenceTest, ALogFileThatCannotBeOpenedIsSaidOnce) {
  struct Row {
    const char* name;
    std::string file;
    int fail_errno;  // 0: the real file system decides
    std::string reason;
  } rows[] = {
      {"a missing folder", "<dir>/no-such-folder/veldan.log", 0, "<dir>/no-such-folder/veldan.log: No such file or directory"},
      {"no permission", "<dir>/veldan.log", EACCES, "<dir>/veldan.log: Permission denied"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    Configure();
    auto in_dir = [this](std::string text) {
      for (size_t at; (at = text.find("<dir>")) != std::string::npos;) text.replace(at, 5, dir.path());
      return text;
    };
    SetSetting(g_settings.FILE, in_dir(row.file).c_str());
    if (row.fail_errno) fresh.FailCall(Call::AppendFile, 1, row.fail_errno);
    fresh.ModemInit().ModemRingAndConnect().On("Login: ", "bob\r").ModemHangup();
    EXPECT_EQ(0, RunCall());
    const std::string said = "\r\nVELDAN: Error opening log file; going on without a log!\r\n"
                             "\r\nVELDAN: " + in_dir(row.reason) + "\r\n";
    size_t at = fresh.console.find(said);
    EXPECT_NE(std::string::npos, at) << fresh.console;
    EXPECT_EQ(std::string::npos, fresh.console.find("log file", at + said.size())) << fresh.console;
    EXPECT_EQ("ATZ\rATA\r\r\nLogin: bob+++ATH0\r", fresh.written);
  }
  // A log that takes no line (a full disk) is said once too, however many events follow.
  FakeLine fresh;
  Configure();
  SetSetting(g_settings.FILE, "/dev/full");
  fresh.ModemInit().ModemRingAndConnect().On("Login: ", "bob\r").ModemHangup();
  EXPECT_EQ(0, RunCall());
  const std::string said = "\r\nVELDAN: Error writing log file /dev/full!\r\n";
  size_t at = fresh.console.find(said);
  EXPECT_NE(std::string::npos, at) << fresh.console;
  EXPECT_EQ(std::string::npos, fresh.console.find(said, at + 1));
}
