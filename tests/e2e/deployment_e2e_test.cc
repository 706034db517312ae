// What a real deployment needs: the port's lock file, a caller who hangs up while the link
// program runs, and stopping cleanly on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/e2e/e2e_support.h"

namespace {

std::string BbsConfig(const TempDir& dir) {
  return "HELO:\nLIST: " + dir.Write("users", "ann,pw\n") + "\nBBS: " LINKPROBE_BINARY " --record " +
         dir.Path("bbs.rec") + " --port %O --menu\n";
}

}  // namespace

TEST(DeploymentE2e, ASecondVeldanOnTheSamePortFindsItLocked) {
  TempDir dir;
  TempDir second_dir;
  E2eCall call;
  call.config = "RTIM: 60\n";
  call.script = "command ATZ\npause 300\n";
  call.signal = SIGTERM;
  std::string second_console;
  call.on_started = [&](int first_pid) {
    // Once the first holds the port, a second one on the same device must give way.
    for (int i = 0; i < 100 && dir.Read("LCK..modem") == "<missing>"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string cfg = second_dir.Write("v.cfg", "PORT: " + dir.Path("modem") + "\nLOCK: " + dir.path() + "\n");
    std::string cmd = std::string(VELDAN_BINARY) + " " + cfg + " > " + second_dir.Path("out");
    int status = system(cmd.c_str());
    EXPECT_EQ(13, WEXITSTATUS(status));
    second_console = second_dir.Read("out");
    EXPECT_NE(std::string::npos, second_console.find("is locked by process " + std::to_string(first_pid) + ".\r\n"))
        << second_console;
  };
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ(24, r.exit_code) << Describe(r);
  EXPECT_EQ("<missing>", dir.Read("LCK..modem"));
}

TEST(DeploymentE2e, AStaleLockIsTakenOverAndNoLockStaysBehind) {
  TempDir dir;
  dir.Write("LCK..modem", "2147483646\n");
  E2eCall call;
  call.config = "RTIM: 1\n";
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|VELDAN ENDING, NO CALLER.", LogLines(r.log));
  EXPECT_EQ("<missing>", dir.Read("LCK..modem"));
}

// The far end hangs up while the BBS stand-in waits for a key. Its session gets SIGHUP from
// the port, its controlling terminal; veldan opens the port again by name and still hangs
// the modem up. A shell that dies of the SIGHUP makes the program's result nonzero (22); one
// that traps it and ends well gives Z and E.
TEST(DeploymentE2e, TheCallerHangsUpWhileTheBbsWaits) {
  struct Row {
    const char* name;
    std::string bbs_prefix;
    int code;
    std::string log;
  } rows[] = {
      {"the shell dies of SIGHUP", "", 22,
       "VELDAN STARTED.|guest LOGIN.|guest PASSWORD.|guest STARTING BBS LINK.|"
       "guest SPAWNING BBS DID NOT RETURN 0!"},
      {"the shell traps SIGHUP", "trap 'echo sighup-trapped >> SIGHUP_FILE' HUP; ", 0,
       "VELDAN STARTED.|guest LOGIN.|guest PASSWORD.|guest STARTING BBS LINK.|guest ENDED BBS LINK.|"
       "guest VELDAN ENDED."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::string prefix = row.bbs_prefix;
    if (size_t at = prefix.find("SIGHUP_FILE"); at != std::string::npos) prefix.replace(at, 11, dir.Path("hup"));
    E2eCall call;
    call.config = "HELO:\nLIST: " + dir.Write("users", "ann,pw\n") + "\nBBS: " + prefix + LINKPROBE_BINARY +
                  " --port %O --menu\n";
    call.args = {"-o"};
    call.script = "connected\nexpect Login: \ntype guest\\r\nexpect Choice: \nhangup\ncommand ATH0\n";
    E2eResult r = RunE2eCall(dir, call);
    EXPECT_EQ("", r.script_error) << Describe(r);
    EXPECT_EQ(row.code, r.exit_code) << Describe(r);
    EXPECT_EQ(row.log, LogLines(r.log));
    if (row.code == 0) {
      EXPECT_EQ("sighup-trapped\n", dir.Read("hup"));
    }
    EXPECT_EQ("ATH0\n", r.commands);  // through the port opened again
    EXPECT_EQ("<missing>", dir.Read("LCK..modem"));
    EXPECT_LT(r.seconds, 20.0) << Describe(r);  // the stand-in would have waited 20 s for a key
  }
}

TEST(DeploymentE2e, SigtermEndsTheRunAtOnce) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string script;
    std::string log;
  } rows[] = {
      {"waiting for a ring", {}, "command ATZ\npause 500\n", "VELDAN STARTED.|VELDAN STOPPED BY SIGNAL!"},
      {"in the middle of a prompt", {"-o"}, "connected\nexpect Login: \ntype gue\n",
       "VELDAN STARTED.|VELDAN STOPPED BY SIGNAL!"},
      {"while the link program runs", {"-o"}, "connected\nexpect Login: \ntype guest\\r\nexpect Choice: \n",
       "VELDAN STARTED.|guest LOGIN.|guest PASSWORD.|guest STARTING BBS LINK.|guest VELDAN STOPPED BY SIGNAL!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    E2eCall call;
    call.config = BbsConfig(dir);
    call.args = row.args;
    call.script = row.script;
    call.signal = SIGTERM;
    E2eResult r = RunE2eCall(dir, call);
    EXPECT_EQ("", r.script_error) << Describe(r);
    EXPECT_EQ(24, r.exit_code) << Describe(r);
    EXPECT_EQ(row.log, LogLines(r.log));
    EXPECT_EQ("<missing>", dir.Read("LCK..modem"));
    EXPECT_NE(std::string::npos, r.console.find("\r\nVELDAN: Stopped by signal 15.\r\n")) << Describe(r);
    // A generous bound that only catches a run that keeps waiting; the figures are in the
    // benchmark, not here.
    EXPECT_LT(r.seconds_after_signal, 5.0) << Describe(r);
    std::printf("[ stopped ] %s: %.3f s from SIGTERM to exit\n", row.name, r.seconds_after_signal);
  }
}
