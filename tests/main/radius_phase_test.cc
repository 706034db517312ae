// The caller phase with RADIUS: set. The helper's answers are scripted (FakeLine's
// helper_replies); the real helper against a real server is in tests/e2e/radius_e2e_test.cc.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "admission/radius_client.h"
#include "admission/radius_wire.h"
#include "main/call_sequence.h"
#include "settings/settings.h"
#include "tests/support/call_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

class RadiusPhaseTest : public CallFixture {
 protected:
  RadiusPhaseTest() {
    g_settings.CallerOnLine = 1;
    SetSetting(g_settings.CallerSpeed, "33600");
    SetSetting(g_settings.PPP, "ppp %H %U %L %S");
    SetSetting(g_settings.BBS, "bbs %L");
    SetSetting(g_settings.RADIUS, "/etc/veldan/radiusclient.conf");
  }
  // The fields of the n-th helper run's request.
  WireFields Request(size_t n) {
    return n < line.helper_runs.size() ? ParseWire(line.helper_runs[n].input) : WireFields{};
  }
  std::string Field(size_t n, const char* name) {
    WireFields f = Request(n);
    const std::string* v = WireValue(f, name);
    return v ? *v : "<none>";
  }
};

const char kOk[] = "result=ok\n";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(RadiusPhaseTest, OutcomesOfTheAccessRequest) {
  struct Row {
    const char* name;
    std::string reply;  // the helper's answer to the Access-Request; "" : it did not run
    int code;
    std::string letters;
    std::string command;
    std::string console;
  } rows[] = {
      {"Framed-User: PPP with the server's address and the line's own",
       "result=accept\nService-Type=2\nFramed-IP-Address=10.9.8.7\nHost-Address=192.0.2.1\n", 0, "BLPIJE",
       "ppp 192.0.2.1 10.9.8.7 'carol' ", ""},
      {"no Service-Type: PPP; nothing else in the Accept keeps the configured addresses", "result=accept\n", 0,
       "BLPIJE", "ppp   'carol' ", ""},
      {"Framed-IP-Address 255.255.255.254 (the line chooses) is not an address", 
       "result=accept\nFramed-IP-Address=255.255.255.254\n", 0, "BLPIJE", "ppp   'carol' ", ""},
      {"Login-User: the BBS", "result=accept\nService-Type=1\nFramed-IP-Address=10.9.8.7\n", 0, "BLPMZE",
       "bbs 'carol'", ""},
      {"Access-Reject: a wrong password", "result=reject\n", 19, "BLSQX", "", "Failure or bad password!"},
      {"no answer", "result=noanswer\nmessage=no server answered\n", 19, "BLX", "",
       "No answer from the RADIUS server: no server answered"},
      {"the helper did not run at all", "", 19, "BLX", "", "No answer from the RADIUS server"},
      {"a garbled reply", "accept\n\x01\x02", 19, "BLX", "", "No answer from the RADIUS server"},
      {"a service the line does not give", "result=accept\nService-Type=6\n", 19, "BLQX", "",
       "Service-Type 6, which this line does not give"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    dir.Write("events.log", "");
    Configure();
    g_settings.CallerOnLine = 1;
    SetSetting(g_settings.CallerSpeed, "33600");
    SetSetting(g_settings.PPP, "ppp %H %U %L %S");
    SetSetting(g_settings.BBS, "bbs %L");
    SetSetting(g_settings.RADIUS, "/etc/veldan/radiusclient.conf");
    if (!row.reply.empty()) fresh.helper_replies = {row.reply, kOk, kOk};
    fresh.On("Login: ", "carol\r").On("Password: ", "pa55\r");
    // After a program the port's hang-up left no carrier: "AT" only.
    if (row.code == 0) {
      fresh.ModemAttention();
    } else {
      fresh.ModemHangup();
    }
    EXPECT_EQ(row.code, RunCall()) << fresh.console;
    EXPECT_EQ(row.letters, Letters()) << Events();
    EXPECT_EQ(row.command, fresh.commands.empty() ? "" : fresh.commands[0]);
    EXPECT_NE(std::string::npos, fresh.console.find(row.console)) << fresh.console;
    // The Access-Request: the name, the typed password, the line and its speed; the password
    // goes over the pipe only, never as the helper's argument.
    ASSERT_FALSE(fresh.helper_runs.empty());
    EXPECT_EQ("veldan-radius", fresh.helper_runs[0].name);
    EXPECT_EQ("/etc/veldan/radiusclient.conf", fresh.helper_runs[0].arg);
    WireFields auth = ParseWire(fresh.helper_runs[0].input);
    EXPECT_EQ("auth", *WireValue(auth, "request"));
    EXPECT_EQ("carol", *WireValue(auth, "User-Name"));
    EXPECT_EQ("pa55", *WireValue(auth, "User-Password"));
    EXPECT_EQ("33600", *WireValue(auth, "Connect-Info"));
    EXPECT_EQ("/dev/ttyS0", *WireValue(auth, "Port"));
    for (size_t i = 1; i < fresh.helper_runs.size(); ++i) {
      EXPECT_EQ(std::string::npos, fresh.helper_runs[i].input.find("pa55"));
    }
    // An admitted caller's session is reported; nobody else's.
    EXPECT_EQ(row.code == 0 ? 3u : 1u, fresh.helper_runs.size());
  }
}

TEST_F(RadiusPhaseTest, LocalEntriesComeFirst) {
  // Listed callers never reach the server; their sessions are still reported.
  dir.Write("users.dat", "bob\nann,{CRYPT}$y$j9T$pUfq.3s.TGDIv6TZ5LHSq/$fNDnXXd18g90FR0AQWa4iwUZm.o.HJB1XgikCmByTM7\n");
  line.helper_replies = {kOk, kOk};
  line.On("Login: ", "ann\r").On("Password: ", "s3cret\r").ModemAttention();
  EXPECT_EQ(0, RunCall()) << line.console;
  EXPECT_EQ("BLPIJE", Letters());
  ASSERT_EQ(2u, line.helper_runs.size());
  EXPECT_EQ("acct", Field(0, "request"));
  EXPECT_EQ("Start", Field(0, "Acct-Status-Type"));
  EXPECT_EQ("Stop", Field(1, "Acct-Status-Type"));
  // The hash reaches the program, never the typed password.
  ASSERT_EQ(1u, line.commands.size());
  EXPECT_EQ("ppp   'ann' '$y$j9T$pUfq.3s.TGDIv6TZ5LHSq/$fNDnXXd18g90FR0AQWa4iwUZm.o.HJB1XgikCmByTM7'",
            line.commands[0]);
}

TEST_F(RadiusPhaseTest, AccountingStartAndStop) {
  struct Row {
    const char* name;
    int program_result;
    bool stopped;  // a stop signal comes while the program runs
    int code;
    const char* cause;
  } rows[] = {
      {"ended normally", 0, false, 0, "User-Request"},
      {"the program failed", 3, false, 20, "Port-Error"},
      {"a carrier drop's SIGHUP ended the program", 129, false, 20, "Lost-Carrier"},
      {"pppd: the modem hung up", 16, false, 20, "Lost-Carrier"},
      {"stopped by a signal", 0, true, kStoppedExitCode, "Admin-Reset"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    Configure();
    g_settings.CallerOnLine = 1;
    SetSetting(g_settings.CallerSpeed, "33600");
    SetSetting(g_settings.PPP, "ppp");
    SetSetting(g_settings.RADIUS, "/etc/veldan/radiusclient.conf");
    fresh.helper_replies = {"result=accept\nFramed-IP-Address=10.9.8.7\n", kOk, kOk};
    fresh.command_result = row.program_result;
    fresh.On("Login: ", "carol\r").On("Password: ", "pa55\r").ModemAttention();
    fresh.helper_ms = 1500;  // what each exchange takes
    fresh.while_command_runs = [&] {
      fresh.now_ms += 60'000;
      if (row.stopped) fresh.stop_at_ms = fresh.now_ms;
    };
    EXPECT_EQ(row.code, RunCall()) << fresh.console;
    ASSERT_EQ(3u, fresh.helper_runs.size()) << fresh.console;
    WireFields start = ParseWire(fresh.helper_runs[1].input);
    WireFields stop = ParseWire(fresh.helper_runs[2].input);
    EXPECT_EQ("Start", *WireValue(start, "Acct-Status-Type"));
    EXPECT_EQ("Stop", *WireValue(stop, "Acct-Status-Type"));
    ASSERT_NE(nullptr, WireValue(start, "Acct-Session-Id"));
    EXPECT_EQ(16u, WireValue(start, "Acct-Session-Id")->size());
    EXPECT_EQ(*WireValue(start, "Acct-Session-Id"), *WireValue(stop, "Acct-Session-Id"));
    EXPECT_EQ("10.9.8.7", *WireValue(stop, "Framed-IP-Address"));
    EXPECT_EQ("carol", *WireValue(stop, "User-Name"));
    EXPECT_EQ(row.cause, *WireValue(stop, "Acct-Terminate-Cause"));
    // The Start's own exchange counts into the session.
    EXPECT_EQ("61", *WireValue(stop, "Acct-Session-Time"));
    // A stop signal, before the Stop or during it, does not cut it short at once; stopping
    // already, the helper shares the time among the servers.
    EXPECT_EQ(10'000, fresh.helper_runs[2].stop_grace_ms);
    const std::string* limit = WireValue(stop, "time-limit-ms");
    EXPECT_EQ(row.stopped ? "9000" : "<none>", limit ? *limit : "<none>");
    EXPECT_TRUE(fresh.helper_replies.empty());
  }
}

TEST_F(RadiusPhaseTest, UndeliveredAccountingNeverStopsACall) {
  line.helper_replies = {"result=accept\n", "result=noanswer\nmessage=no server answered\n"};
  line.On("Login: ", "carol\r").On("Password: ", "pa55\r").ModemAttention();
  EXPECT_EQ(0, RunCall());
  EXPECT_EQ("BLPIXXJE", Letters()) << Events();
  EXPECT_NE(std::string::npos, line.console.find("RADIUS accounting not delivered: no server answered"));
  EXPECT_NE(std::string::npos, Events().find("RADIUS ACCOUNTING NOT DELIVERED!"));
  // Logging the failed report expands the log line; the shell still gets the command line.
  ASSERT_EQ(1u, line.commands.size());
  EXPECT_EQ(0u, line.commands[0].rfind("ppp ", 0)) << line.commands[0];
}

TEST_F(RadiusPhaseTest, NoAccountingWithoutRadius) {
  g_settings.RADIUS.reset();
  line.On("Login: ", "eve\r").ModemAttention();
  EXPECT_EQ(0, RunCall());
  EXPECT_EQ("BLPMZE", Letters());
  EXPECT_TRUE(line.helper_runs.empty());
}

// Once the link program has ended, the lock names us again before anything else happens: the
// accounting Stop may take minutes, and a lock that names an ended program is stale to every
// dial-out program meanwhile.
TEST_F(RadiusPhaseTest, TheLockIsOursAgainBeforeTheStop) {
  TempDir locks;
  SetSetting(g_settings.LOCK, locks.path().c_str());
  SetSetting(g_settings.PORT, "/dev/ttyS7");  // only named: the fake line opens no device
  line.helper_replies = {"result=accept\n", kOk, kOk};
  std::string at_stop = "<no Stop>";
  line.while_helper_runs = [&] {
    if (Field(line.helper_runs.size() - 1, "Acct-Status-Type") == "Stop") at_stop = locks.Read("LCK..ttyS7");
  };
  line.On("Login: ", "carol\r").On("Password: ", "pa55\r").ModemAttention();
  EXPECT_EQ(0, RunCall());
  char ours[16];
  std::snprintf(ours, sizeof ours, "%10ld\n", line.pid);
  EXPECT_EQ(ours, at_stop);
  EXPECT_EQ("<missing>", locks.Read("LCK..ttyS7"));
}

// The session's accounting around a program that runs program_ms on the fake clock.
class AccountingTimeTest : public RadiusPhaseTest {
 protected:
  AccountingTimeTest() {
    SetSetting(g_settings.PPP, "ppp");
    line.On("Login: ", "carol\r").On("Password: ", "pa55\r").ModemAttention();
  }
  // Runs the call; the program runs program_ms, then also runs then().
  int Run(int program_ms, std::function<void()> then = {}) {
    line.while_command_runs = [this, program_ms, then] {
      handed_off_ms = line.now_ms;
      line.now_ms += program_ms;
      if (then) then();
    };
    return RunCall();
  }
  long long handed_off_ms = -1;
};

// A stop signal that comes while the Stop is being reported does not cut it short: the
// report goes out, and the run then ends as stopped.
TEST_F(AccountingTimeTest, AStopDuringTheStopExchangeKeepsTheStop) {
  line.helper_replies = {"result=accept\n", kOk, kOk};
  line.helper_durations = {100, 100, 3000};  // the Stop's first server is silent for a while
  EXPECT_EQ(kStoppedExitCode, Run(5000, [this] { line.stop_at_ms = line.now_ms + 1000; })) << line.console;
  ASSERT_EQ(3u, line.helper_runs.size());
  EXPECT_EQ("Stop", Field(2, "Acct-Status-Type"));
  EXPECT_TRUE(line.helper_replies.empty());  // the Stop's answer came
  EXPECT_EQ(std::string::npos, line.console.find("accounting not delivered")) << line.console;
  EXPECT_EQ("User-Request", Field(2, "Acct-Terminate-Cause"));
}

// A stop signal while the Start is still waited for: the program is never started (nor
// handed the lock), and since the Start may have reached a server, the Stop closes the
// session there.
TEST_F(AccountingTimeTest, AStopDuringTheStartStartsNoProgram) {
  TempDir locks;
  SetSetting(g_settings.LOCK, locks.path().c_str());
  SetSetting(g_settings.PORT, "/dev/ttyS7");  // only named: the fake line opens no device
  line.helper_replies = {"result=accept\n", kOk, kOk};
  line.helper_durations = {100, 9000, 100};  // the Start's first server is dead
  line.while_helper_runs = [this] {
    if (line.helper_runs.size() == 2) line.stop_at_ms = line.now_ms + 1000;
  };
  EXPECT_EQ(kStoppedExitCode, Run(60'000)) << line.console;
  EXPECT_EQ(-1, handed_off_ms);
  EXPECT_TRUE(line.commands.empty());
  EXPECT_EQ(-1, line.grace_ms);
  ASSERT_EQ(3u, line.helper_runs.size()) << line.console;
  EXPECT_EQ("Start", Field(1, "Acct-Status-Type"));
  EXPECT_EQ("Stop", Field(2, "Acct-Status-Type"));
  EXPECT_EQ("Admin-Reset", Field(2, "Acct-Terminate-Cause"));
  EXPECT_EQ(Field(1, "Acct-Session-Id"), Field(2, "Acct-Session-Id"));
  EXPECT_EQ(10'000, line.helper_runs[2].stop_grace_ms);
  EXPECT_TRUE(line.helper_replies.empty());  // the Stop's answer came
  EXPECT_NE(std::string::npos, Events().find("VELDAN STOPPED BY SIGNAL!")) << Events();
  EXPECT_EQ("<missing>", locks.Read("LCK..ttyS7"));
}

// An accounting Start that no server takes holds the line at most a moment before the
// program gets it; the session goes on, and its Stop is reported as always.
TEST_F(AccountingTimeTest, ADeadAccountingServerDelaysTheHandOffAtMostTheBound) {
  struct Row {
    const char* name;
    int program_ms;
    std::string start_reply;
    bool start_lost;  // the Start is shown and logged as not delivered
  } rows[] = {
      {"the Start's last server answers while the program runs", 60'000, kOk, false},
      {"nobody takes the Start", 60'000, "result=noanswer\nmessage=no server answered\n", true},
      {"the program ends before the Start is through: the Start is given up", 1000, kOk, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    Configure();
    g_settings.CallerOnLine = 1;
    SetSetting(g_settings.PPP, "ppp");
    SetSetting(g_settings.RADIUS, "/etc/veldan/radiusclient.conf");
    fresh.On("Login: ", "carol\r").On("Password: ", "pa55\r").ModemAttention();
    fresh.helper_replies = {"result=accept\n", row.start_reply, kOk};
    fresh.helper_durations = {100, 9000, 100};  // the Start: three tries of three seconds
    dir.Write("events.log", "");
    long long handed_off = -1;
    fresh.while_command_runs = [&] {
      handed_off = fresh.now_ms;
      fresh.now_ms += row.program_ms;
    };
    EXPECT_EQ(0, RunCall()) << fresh.console;
    ASSERT_EQ(3u, fresh.helper_runs.size()) << fresh.console;
    EXPECT_EQ("Start", *WireValue(ParseWire(fresh.helper_runs[1].input), "Acct-Status-Type"));
    EXPECT_EQ("Stop", *WireValue(ParseWire(fresh.helper_runs[2].input), "Acct-Status-Type"));
    ASSERT_EQ(1u, fresh.commands.size());
    EXPECT_LE(handed_off - fresh.helper_runs[1].started_ms, 2000);
    // The Stop never goes out while the Start may still be sent.
    EXPECT_GE(fresh.helper_runs[2].started_ms, handed_off + row.program_ms);
    EXPECT_EQ(row.start_lost ? 1u : 0u, Count(fresh.console, "RADIUS accounting not delivered")) << fresh.console;
    if (row.program_ms < 9000) {
      EXPECT_NE(std::string::npos, fresh.console.find("no server took the Start before the session ended"));
    }
    EXPECT_EQ(row.start_lost ? "BLPIXJE" : "BLPIJE", Letters()) << Events();
  }
}

// The session's time comes from the monotonic clock: a step of the calendar clock while the
// program runs (NTP, the operator) changes nothing.
TEST_F(AccountingTimeTest, ACalendarStepDoesNotChangeTheSessionTime) {
  for (long long step : {-3'600'000LL, 0LL, 3'600'000LL}) {
    SCOPED_TRACE(step);
    FakeLine fresh;
    Configure();
    g_settings.CallerOnLine = 1;
    SetSetting(g_settings.PPP, "ppp");
    SetSetting(g_settings.RADIUS, "/etc/veldan/radiusclient.conf");
    fresh.On("Login: ", "carol\r").On("Password: ", "pa55\r").ModemAttention();
    fresh.helper_replies = {"result=accept\n", kOk, kOk};
    fresh.while_command_runs = [&] {
      fresh.now_ms += 42'000;
      fresh.calendar_step_ms = step;
    };
    EXPECT_EQ(0, RunCall()) << fresh.console;
    ASSERT_EQ(3u, fresh.helper_runs.size());
    EXPECT_EQ("42", *WireValue(ParseWire(fresh.helper_runs[2].input), "Acct-Session-Time"));
  }
}

// With RADIUSMA: optional the helper is told to take replies without a Message-Authenticator;
// by default it is not.
TEST_F(RadiusPhaseTest, TheAccessRequestSaysWhichRepliesToTake) {
  for (bool optional : {false, true}) {
    SCOPED_TRACE(optional);
    FakeLine fresh;
    Configure();
    g_settings.CallerOnLine = 1;
    SetSetting(g_settings.RADIUS, "/etc/veldan/radiusclient.conf");
    g_settings.RADIUSMA = optional ? kRadiusMaOptional : kRadiusMaRequired;
    fresh.helper_replies = {"result=reject\n"};
    fresh.On("Login: ", "carol\r").On("Password: ", "pa55\r").ModemHangup();
    EXPECT_EQ(19, RunCall());
    ASSERT_EQ(1u, fresh.helper_runs.size());
    auto request = ParseWire(fresh.helper_runs[0].input);
    const std::string* ma = WireValue(request, "Message-Authenticator");
    EXPECT_EQ(optional ? "optional" : "<none>", ma ? *ma : "<none>");
  }
}

// An Access-Challenge: the server's text shown, the answer read masked and sent back with
// the challenge's State, for a bounded number of rounds within LTIM.
TEST_F(RadiusPhaseTest, ChallengesAreAnsweredWithTheirState) {
  // A State with the bytes the wire escapes, and a byte above 0x7F.
  const std::string state("\x00\n%\xff" "code", 8);
  const std::string challenge = ChallengeReply({"Enter the code from your token:", state});
  struct Row {
    const char* name;
    std::vector<std::string> replies;  // the helper's answers, in turn
    std::vector<int> durations;        // how long each helper run takes (ms)
    int code_delay_ms;                 // how long the caller takes for each code
    int code;
    std::string letters;
    size_t auth_runs;  // Access-Requests sent
    std::string console;
  } rows[] = {
      {"one challenge, then Accept", {challenge, "result=accept\nService-Type=2\n", kOk, kOk}, {}, 10, 0, "BLPIJE",
       2, ""},
      {"two challenges, then Accept", {challenge, challenge, "result=accept\n", kOk, kOk}, {}, 10, 0, "BLPIJE", 3,
       ""},
      {"a wrong code: Reject", {challenge, "result=reject\n"}, {}, 10, 19, "BLSQX", 2, "Failure or bad password!"},
      {"a fourth challenge is one too many", {challenge, challenge, challenge, challenge}, {}, 10, 19, "BLQX", 4,
       "The RADIUS server asked more than 3 challenges."},
      {"the caller types the code too slowly", {challenge}, {}, 61'000, 19, "BLQX", 1,
       "The RADIUS challenge was not answered in time."},
      {"the answer's exchange outlasts the login time", {challenge, "result=accept\n"}, {100, 90'000}, 10, 19, "BLQX",
       2, "The RADIUS challenge was not answered in time."},
      {"no answer to the answer", {challenge, "result=noanswer\nmessage=no server answered\n"}, {}, 10, 19, "BLX", 2,
       "No answer from the RADIUS server: no server answered"},
      {"a State longer than an attribute", {ChallengeReply({"Code:", std::string(254, 's')})}, {}, 10, 19, "BLX", 1,
       "sent a challenge over its bounds"},
      {"a text longer than its bound",
       {"result=challenge\nReply-Message=" + std::string(kChallengeMessageMax + 1, 'm') + "\n"}, {}, 10, 19, "BLX", 1,
       "sent a challenge over its bounds"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    dir.Write("events.log", "");
    Configure();
    g_settings.CallerOnLine = 1;
    SetSetting(g_settings.PPP, "ppp %L");
    SetSetting(g_settings.RADIUS, "/etc/veldan/radiusclient.conf");
    g_settings.LTIM = 60;
    g_settings.PTIM = 120;  // the login time bounds the rounds, not the password's
    fresh.helper_replies.assign(row.replies.begin(), row.replies.end());
    fresh.helper_durations.assign(row.durations.begin(), row.durations.end());
    fresh.On("Login: ", "carol\r").On("Password: ", "pa55\r");
    // The caller answers each challenge the line shows (the steps play in order).
    int codes = 0;
    for (const std::string& reply : row.replies) {
      if (reply == challenge && codes < kRadiusChallengeRounds) {
        fresh.On("token: ", "42424" + std::to_string(codes++) + "\r", row.code_delay_ms);
      }
    }
    if (row.code == 0) {
      fresh.ModemAttention();
    } else {
      fresh.ModemHangup();
    }
    EXPECT_EQ(row.code, RunCall()) << fresh.console;
    EXPECT_EQ(row.letters, Letters()) << Events();
    EXPECT_NE(std::string::npos, fresh.console.find(row.console)) << fresh.console;
    size_t auth_runs = 0;
    for (const auto& run : fresh.helper_runs) {
      WireFields fields = ParseWire(run.input);
      const std::string* request = WireValue(fields, "request");
      auth_runs += request && *request == "auth";
    }
    EXPECT_EQ(row.auth_runs, auth_runs);
    // Each answer goes out with the same name and the State byte for byte; the password
    // went only with the first request.
    for (size_t i = 1; i < auth_runs; ++i) {
      WireFields answer = ParseWire(fresh.helper_runs[i].input);
      EXPECT_EQ("carol", *WireValue(answer, "User-Name"));
      EXPECT_EQ("42424" + std::to_string(i - 1), *WireValue(answer, "User-Password"));
      ASSERT_NE(nullptr, WireValue(answer, "State"));
      EXPECT_EQ(state, *WireValue(answer, "State"));
      // Its exchange ends within what is left of the login time.
      const std::string* limit = WireValue(answer, "time-limit-ms");
      ASSERT_NE(nullptr, limit);
      EXPECT_GT(std::stoll(*limit), 0);
      EXPECT_LE(std::stoll(*limit), 60'000);
      EXPECT_EQ(std::string::npos, fresh.helper_runs[i].input.find("pa55"));
    }
    WireFields first = ParseWire(fresh.helper_runs.at(0).input);
    EXPECT_EQ(nullptr, WireValue(first, "State"));
    // The caller sees the text and dots, never the code; the log and console never hold it.
    if (row.auth_runs > 1) {
      EXPECT_NE(std::string::npos, fresh.written.find("\r\nEnter the code from your token: ......")) << fresh.written;
    }
    for (const std::string& where : {fresh.written, fresh.console, Events()}) {
      EXPECT_EQ(std::string::npos, where.find("42424")) << where;
    }
    if (row.code == 0) {
      EXPECT_EQ("ppp 'carol'", fresh.commands.at(0));
    }
  }
}

// What a server writes in its challenge reaches the caller's terminal as text only.
TEST_F(RadiusPhaseTest, TheChallengeTextIsFitForATerminal) {
  struct Row {
    const char* name;
    std::string message;
    std::string shown;  // between the password's dots and the answer's
  } rows[] = {
      {"plain", "Enter the code:", "\r\nEnter the code: "},
      {"lines, whichever their ends", "Token 2 of 2\r\nSMS sent.\nCode:", "\r\nToken 2 of 2\r\nSMS sent.\r\nCode: "},
      {"escape sequences and other control bytes", "\x1b[2J\x1b]0;owned\x07" "Code:\x08\x7f",
       "\r\n?[2J?]0;owned?Code:?? "},
      {"bidi overrides and C1 controls", "Code \xe2\x80\xae" "4321\xc2\x9b" "0m:", "\r\nCode ?4321?0m: "},
      {"letters beyond ASCII stay", "Kód zadejte:", "\r\nKód zadejte: "},
      {"no text: a bare prompt", "", "\r\nResponse: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    Configure();
    g_settings.CallerOnLine = 1;
    SetSetting(g_settings.RADIUS, "/etc/veldan/radiusclient.conf");
    fresh.helper_replies = {ChallengeReply({row.message, "s"}), "result=reject\n"};
    fresh.On("Login: ", "carol\r").On("Password: ", "pa55\r").On("....\r\n", "1\r").ModemHangup();
    EXPECT_EQ(19, RunCall());
    std::string after = "Password: ....";
    size_t at = fresh.written.find(after);
    ASSERT_NE(std::string::npos, at) << fresh.written;
    EXPECT_EQ(row.shown + ".", fresh.written.substr(at + after.size(), row.shown.size() + 1));
  }
}
