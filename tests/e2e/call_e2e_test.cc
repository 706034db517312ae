// The line from answer to hang-up, with the real binary over a simulated modem.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

TEST(CallE2e, AnsweredAndHungUp) {
  TempDir dir;
  E2eCall call;
  call.config = "HELO:\nLIST: " + dir.Write("users", "bob\n") + "\nRTIM: 60\n";
  call.script = "command ATZ\npause 200\nring\nanswered\nexpect Login: \ntype bob\\r\noffline 20\n";
  E2eResult r = RunE2eCall(dir, call);
  ASSERT_EQ("", r.script_error) << Describe(r);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|RING.|bob LOGIN.|bob PASSWORD.|bob VELDAN ENDED.", LogLines(r.log));
  EXPECT_EQ("ATZ\nATA\nATH0\n", r.commands);
  size_t at = 0;
  for (const char* step : {"VELDAN:InitModem!\r\n", "ATZ\r\n", "OK\r\n", "VELDAN:WaitForCall!\r\n", "RING\r\n",
                           "VELDAN:AnswerThePhone!\r\n", "CONNECT 33600\r\n", "VELDAN:GetLoginCode!\r\n",
                           "VELDAN:HangupTheModem!\r\n", "ATH0\r\n", "OK\r\n"}) {
    at = r.console.find(step, at);
    ASSERT_NE(std::string::npos, at) << step << "\n" << Describe(r);
  }
}

TEST(CallE2e, NoRingWithinRtim) {
  TempDir dir;
  E2eCall call;
  call.config = "RTIM: 1\n";
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|VELDAN ENDING, NO CALLER.", LogLines(r.log));
  EXPECT_EQ("ATZ\n", r.commands);  // no hang-up sent
  EXPECT_NE(std::string::npos, r.console.find("\r\nVELDAN: No caller in 1 seconds.\r\n")) << Describe(r);
}

TEST(CallE2e, ModemWithEchoOff) {
  TempDir dir;
  E2eCall call;
  call.config = "ITIM: 1\n";
  call.modem.echo = false;
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ(14, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|ERROR INITIALIZING MODEM!", LogLines(r.log));
  EXPECT_NE(std::string::npos, r.console.find("Returning Error Code 14\r\n")) << Describe(r);
}

TEST(CallE2e, NoConnectAfterRing) {
  TempDir dir;
  E2eCall call;
  call.config = "ATIM: 2\nITIM: 2\n";
  call.modem.connect_line.clear();
  call.script = "command ATZ\npause 200\nring\ncommand ATA\n";
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ(15, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|RING.|NO CONNECTION AFTER RING!|NO CONNECTION AFTER RING!", LogLines(r.log));
}

TEST(CallE2e, CallerAlreadyOnLine) {
  TempDir dir;
  E2eCall call;
  call.config = "HELO:\nLIST: " + dir.Write("users", "") + "\n";
  call.args = {"-o19200"};
  call.script = "connected\nexpect Login: \ntype eve\\r\noffline 20\n";
  E2eResult r = RunE2eCall(dir, call);
  ASSERT_EQ("", r.script_error) << Describe(r);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("ATH0\n", r.commands);  // no ATZ, no ATA
  EXPECT_EQ("VELDAN STARTED.|eve LOGIN.|eve PASSWORD.|eve VELDAN ENDED.", LogLines(r.log));
  EXPECT_EQ(std::string::npos, r.console.find("InitModem"));
}

TEST(CallE2e, MissingDevice) {
  TempDir dir;
  E2eCall call;
  call.port = dir.Path("no-such-tty");
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ(13, r.exit_code) << Describe(r);
  EXPECT_EQ("\r\nVELDAN: Error opening com port: " + call.port + "\r\n\r\nVELDAN: " + call.port +
                ": No such file or directory\r\n",
            r.console);
  EXPECT_EQ("VELDAN STARTED.|ERROR OPENING COM PORT!", LogLines(r.log));
  // A file that is not a terminal is no port either.
  call.port = dir.Write("plain-file", "");
  r = RunE2eCall(dir, call);
  EXPECT_EQ(13, r.exit_code);
  EXPECT_NE(std::string::npos, r.console.find("\r\nVELDAN: " + call.port + ": not a terminal\r\n")) << Describe(r);
}

// The modem goes away while the line waits for a call (a USB modem pulled out: the port reads
// end of file), or sends a line longer than a line holds: no "no caller", but exit code 25
// with the reason, and no lock left behind.
TEST(CallE2e, APortOrModemFailingWhileWaiting) {
  struct Row {
    const char* name;
    std::string script;
    std::string reason;
  } rows[] = {
      {"unplugged", "command ATZ\npause 200\nunplug\n", ": end of file: the line was hung up\r\n"},
      {"a line too long", "command ATZ\npause 200\nmodem " + std::string(600, 'x') + "\n",
       ": the modem sent 510 bytes without a line end\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    E2eCall call;
    call.script = row.script;
    E2eResult r = RunE2eCall(dir, call);
    EXPECT_EQ(25, r.exit_code) << Describe(r);
    EXPECT_EQ("VELDAN STARTED.|PORT OR MODEM FAILED WHILE WAITING FOR A CALL!", LogLines(r.log));
    EXPECT_NE(std::string::npos, r.console.find("\r\nVELDAN: Port or modem failed while waiting for a call!\r\n"
                                                "\r\nVELDAN: "))
        << Describe(r);
    EXPECT_NE(std::string::npos, r.console.find(row.reason)) << Describe(r);
    EXPECT_EQ("ATZ\n", r.commands);  // nothing to hang up
    EXPECT_EQ("", LockFiles(dir));
  }
}

// A caller who hangs up while it rings ends the rings, not the line: the port stays, and the
// next ring is answered.
TEST(CallE2e, ACallerWhoHangsUpWhileItRingsLeavesTheLineWaiting) {
  TempDir dir;
  E2eCall call;
  call.config = "RING: 2\nHELO:\nLIST: " + dir.Write("users", "bob\n") + "\nRTIM: 60\n";
  call.script = "command ATZ\npause 200\nring\nhangup\npause 1000\nring\nanswered\nexpect Login: \ntype bob\\r\noffline 20\n";
  E2eResult r = RunE2eCall(dir, call);
  ASSERT_EQ("", r.script_error) << Describe(r);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|RING.|bob LOGIN.|bob PASSWORD.|bob VELDAN ENDED.", LogLines(r.log));
}

TEST(CallE2e, UsageAndBadConfiguration) {
  TempDir dir;
  std::string console = dir.Path("out");
  std::string cmd = std::string(VELDAN_BINARY) + " > " + console;
  EXPECT_EQ(10, WEXITSTATUS(system(cmd.c_str())));
  EXPECT_EQ("\a\a\r\nUSE: VELDAN Config.cfg [-o[speed]]\r\n", dir.Read("out"));
  cmd = std::string(VELDAN_BINARY) + " " + dir.Path("nope.cfg") + " > " + console;
  EXPECT_EQ(12, WEXITSTATUS(system(cmd.c_str())));
  EXPECT_EQ("\r\nVELDAN: Invalid configuration file: " + dir.Path("nope.cfg") +
                "\r\nVELDAN: cannot open it: No such file or directory\r\n",
            dir.Read("out"));
}
