#include "main/failure_pause.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "main/start_up.h"
#include "platform/service_notify.h"
#include "tests/support/datagram_sink.h"
#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

namespace {

// Sets VELDAN_FAILURE_PAUSE for one test (nullptr: unset) and removes it afterwards.
class PauseVariable {
 public:
  explicit PauseVariable(const char* value) {
    if (value) {
      setenv("VELDAN_FAILURE_PAUSE", value, 1);
    } else {
      unsetenv("VELDAN_FAILURE_PAUSE");
    }
  }
  ~PauseVariable() { unsetenv("VELDAN_FAILURE_PAUSE"); }
};

int RunVeldan(const std::string& cfg) {
  std::string name = "veldan";
  std::string file = cfg;
  char* argv[] = {name.data(), file.data(), nullptr};
  return VeldanMain(2, argv);
}

std::string LastAction(const FakeLine& line) { return line.actions.empty() ? "" : line.actions.back(); }

}  // namespace

// A failed port or modem waits before the process exits, after the port is closed; every
// other way out leaves at once.
TEST(FailurePause, OnlyAPortOrModemFailureWaitsAndOnlyOnceThePortIsClosed) {
  TempDir dir;
  std::string cfg = dir.Write("v.cfg", "PORT: com1\nLOCK: none\nATIM: 10\nRTIM: 60\nHELO:\nLIST: " +
                                           dir.Write("users.dat", "bob\ncat\n") + "\nCALLBACK: " +
                                           dir.Write("callback.dat", "cat 5550123\n") + "\n");
  struct Row {
    const char* name;
    void (*script)(FakeLine&);
    int code;
    bool pauses;
  } rows[] = {
      {"port does not open", [](FakeLine& l) { l.FailCall(Call::OpenDevice, 1); }, 13, true},
      {"modem echo off", [](FakeLine& l) { l.On("ATZ\r", "\r\nOK\r\n"); }, 14, true},
      {"modem silent", [](FakeLine&) {}, 14, true},
      {"port hung up while waiting", [](FakeLine& l) { l.ModemInit().HangUpOn("", 30'000); }, 25, true},
      {"no caller within RTIM", [](FakeLine& l) { l.ModemInit(); }, 0, false},
      {"no connect after a ring", [](FakeLine& l) { l.ModemInit().ModemRingAndConnect("NO CARRIER"); }, 15, false},
      // The line works: the number called back did not answer.
      {"call-back busy every try", [](FakeLine& l) {
         l.ModemInit().ModemRingAndConnect().On("Login: ", "cat\r").ModemHangup();
         for (int i = 0; i < 3; ++i) l.On("ATDT5550123\r", "ATDT5550123\r\r\nBUSY\r\n", 3000);
         l.ModemHangup();
       }, 27, false},
      {"closing the port fails", [](FakeLine& l) {
         l.ModemInit().ModemRingAndConnect().On("Login: ", "bob\r").ModemHangup();
         l.FailCall(Call::CloseDevice, 1);
       }, 23, false},
  };
  PauseVariable pause("60");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine line;
    row.script(line);
    EXPECT_EQ(row.code, RunVeldan(cfg));
    EXPECT_FALSE(line.device_open);
    if (row.pauses) {
      EXPECT_EQ("sleep 60000", LastAction(line));
      EXPECT_NE(std::string::npos,
                line.console.find("\r\nVELDAN: Pausing 60 seconds before exit (VELDAN_FAILURE_PAUSE).\r\n"))
          << line.console;
    } else {
      EXPECT_NE("sleep 60000", LastAction(line));
      EXPECT_EQ(std::string::npos, line.console.find("Pausing")) << line.console;
    }
  }
}

// A start-up check that could not run (26) waits too: the unit starts the run again, and a
// lasting shortage must not make that a restart every tenth of a second. A configuration
// found wrong (12) is not started again, and does not wait.
TEST(FailurePause, APassingStartUpFailureWaits) {
  TempDir dir;
  std::string cfg = dir.Write("v.cfg", "PORT: com1\nRADIUS: " + dir.Write("radiusclient.conf", "") + "\n");
  PauseVariable pause("60");
  for (bool wrong : {false, true}) {
    SCOPED_TRACE(wrong ? "wrong" : "passing");
    FakeLine line;
    if (wrong) line.helper_replies = {"result=error\nmessage=it names no authserver\n"};
    EXPECT_EQ(wrong ? 12 : kPassingFailureExitCode, RunVeldan(cfg));
    EXPECT_EQ(wrong ? "" : "sleep 60000", LastAction(line));
    EXPECT_EQ(0, line.Calls(Call::OpenDevice));
  }
}

TEST(FailurePause, TheVariableMustBeAWholeNumberOfSecondsInRange) {
  struct Row {
    const char* value;  // nullptr: unset
    long seconds;
  } rows[] = {{nullptr, 0}, {"", 0},      {"0", 0},      {"-5", 0},   {"+5", 0}, {" 5", 0},
              {"5s", 0},    {"abc", 0},   {"86401", 0},  {"99999999999999999999", 0},
              {"1", 1},     {"60", 60},   {"86400", 86400}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value ? row.value : "(unset)");
    PauseVariable pause(row.value);
    EXPECT_EQ(row.seconds, FailurePauseSeconds());
    FakeLine line;
    EXPECT_EQ(kPortFailedExitCode, PauseAfterFailure(kPortFailedExitCode));
    std::vector<std::string> expected;
    if (row.seconds) expected.push_back("sleep " + std::to_string(row.seconds * 1000));
    EXPECT_EQ(expected, line.actions);
  }
}

// systemctl stop during the pause: the wait ends at once and the run counts as stopped, which
// the unit takes as a clean end instead of a failure.
TEST(FailurePause, AStopSignalEndsThePauseAtOnce) {
  PauseVariable pause("600");
  for (long long stop_after_ms : {0LL, 2500LL}) {
    SCOPED_TRACE(stop_after_ms);
    FakeLine line;
    long long start = line.now_ms;
    line.stop_at_ms = start + stop_after_ms;
    EXPECT_EQ(24, PauseAfterFailure(kModemFailedExitCode));
    EXPECT_EQ(start + stop_after_ms, line.now_ms);
    EXPECT_NE(std::string::npos, line.console.find("\r\nVELDAN: Stopped by signal 15.\r\n")) << line.console;
  }
}

TEST(FailurePause, TheServiceManagerWaitsThroughThePause) {
  FakeLine line;
  TempDir dir;
  DatagramSink manager(dir.Path("notify"));
  SetNotifySocket(manager.path().c_str());
  PauseVariable pause("300");
  EXPECT_EQ(kModemFailedExitCode, PauseAfterFailure(kModemFailedExitCode));
  EXPECT_EQ(std::vector<std::string>{"EXTEND_TIMEOUT_USEC=310000000\nSTATUS=pausing 300 seconds after a failure"},
            manager.Take(1000));
}
