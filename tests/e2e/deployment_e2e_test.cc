// What a real deployment needs: the port's lock file, a caller who hangs up while the link
// program runs, and stopping cleanly on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/e2e/e2e_support.h"

namespace {

std::string BbsConfig(const TempDir& dir) {
  return "HELO:\nLIST: " + dir.Write("users", "ann,pw\n") + "\nBBS: " LINKPROBE_BINARY " --record " +
         dir.Path("bbs.rec") + " --port %O --menu\n";
}

// The pid that the port's lock (the one LCK..* file in dir) names, 0 when there is none.
long LockedBy(const TempDir& dir) {
  long pid = 0;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name).rfind("LCK..", 0) != 0) continue;
      std::string text = dir.Read(e->d_name);
      pid = std::atol(text.c_str());
    }
    closedir(d);
  }
  return pid;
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
    for (int i = 0; i < 100 && LockFiles(dir).empty(); ++i) {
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
  EXPECT_EQ("", LockFiles(dir));
}

// PORT is a link to the pseudo-terminal, as /dev/serial/by-id/... is to a USB modem: the lock
// bears the device's name (LCK..pts_N), which other programs check.
TEST(DeploymentE2e, AStaleLockIsTakenOverAndNoLockStaysBehind) {
  TempDir dir;
  E2eCall call;
  call.config = "RTIM: 1\n";
  std::string lock;
  call.on_port = [&](const std::string& name) {
    lock = name;
    dir.Write(lock, "2147483646\n");
  };
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|VELDAN ENDING, NO CALLER.", LogLines(r.log));
  EXPECT_EQ(0u, lock.find("LCK..pts_")) << lock;
  EXPECT_EQ("", LockFiles(dir));
}

// The program that answered the call holds the lock and starts veldan with -o: veldan uses
// the line and leaves the lock to its owner.
TEST(DeploymentE2e, WithDashOTheAnsweringProgramsLockStays) {
  TempDir dir;
  E2eCall call;
  call.config = BbsConfig(dir);
  call.args = {"-o"};
  call.script = "connected\nexpect Login: \ntype guest\\r\nexpect Choice: \ntype q\ncommand ATH0\n";
  std::string lock;
  std::string ours = "    " + std::to_string(getpid()) + "\n";  // this test starts veldan
  call.on_port = [&](const std::string& name) {
    lock = name;
    dir.Write(lock, ours);
  };
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ("", r.script_error) << Describe(r);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ(ours, dir.Read(lock));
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
    EXPECT_EQ("", LockFiles(dir));
    EXPECT_LT(r.seconds, 20.0) << Describe(r);  // the stand-in would have waited 20 s for a key
  }
}

// A BBS program that leaves a process behind, deaf to the hang-up: veldan ends with the shell,
// and the harness kills the leftover, which would otherwise outlive the test with its output.
TEST(DeploymentE2e, AProcessLeftBehindByTheLinkIsEnded) {
  TempDir dir;
  E2eCall call;
  call.config = "HELO:\nLIST: " + dir.Write("users", "ann,pw\n") + "\nBBS: trap '' HUP; sleep 300 & exit 0\n";
  call.args = {"-o"};
  call.script = "connected\nexpect Login: \ntype guest\\r\n";
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_NE(std::string::npos, r.leftovers.find("sleep 300")) << Describe(r);
  EXPECT_EQ("", EndLeftovers(0));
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
    EXPECT_EQ("", LockFiles(dir));
    EXPECT_NE(std::string::npos, r.console.find("\r\nVELDAN: Stopped by signal 15.\r\n")) << Describe(r);
    // A generous bound that only catches a run that keeps waiting; the figures are in the
    // benchmark, not here.
    EXPECT_LT(r.seconds_after_signal, 5.0) << Describe(r);
    std::printf("[ stopped ] %s: %.3f s from SIGTERM to exit\n", row.name, r.seconds_after_signal);
  }
}

// A far end that stops reading (on a serial port: CTS held low with crtscts): the writes of a
// 1 MiB welcome text make no progress once the pseudo-terminal's queue is full. With WTIM: 2
// the text fails after two seconds (exit code 16), and the hang-up's own write gives up as
// soon; without a limit the run would hang for good.
TEST(DeploymentE2e, AFarEndThatStopsReadingDoesNotHangTheRun) {
  TempDir dir;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  ASSERT_EQ(0, symlink(ptsname(master), dir.Path("modem").c_str()));
  std::string cfg = dir.Write("v.cfg", "PORT: " + dir.Path("modem") + "\nLOCK: " + dir.path() + "\nFILE: " +
                                           dir.Path("veldan.log") + "\nINCL: BX\nLOGS: %E\nWTIM: 2\nHELO: " +
                                           dir.Write("welcome.txt", std::string(1 << 20, 'w')) + "\n");
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    int out = open(dir.Path("console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    closefrom(3);
    execl(VELDAN_BINARY, VELDAN_BINARY, cfg.c_str(), "-o", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Nothing is read from the master while veldan runs: its output stops draining.
  int status = 0;
  pid_t w = 0;
  while ((w = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    usleep(50000);
  }
  if (w == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(master);
  std::string console = dir.Read("console.txt");
  ASSERT_NE(0, w) << "veldan still writing after 60 s\n" << console;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(16, WEXITSTATUS(status)) << console;
  EXPECT_NE(std::string::npos, console.find("\r\nVELDAN: Error displaying HELO: ")) << console;
  EXPECT_EQ("VELDAN STARTED.\r\nERROR SENDING HELO!\r\n", dir.Read("veldan.log"));
  EXPECT_EQ("", LockFiles(dir));
  // Two limits of at most three seconds each and the three-second guard time before "+++";
  // generous, to catch only a run that keeps waiting.
  EXPECT_LT(seconds, 30.0) << console;
  std::printf("[ wtim    ] a held welcome text ended the run after %.1f s\n", seconds);
}

// While the PPP program runs, the port's lock names it, so that a program that checks the
// lock itself as pppd does (its pid must be in it) accepts the line; afterwards the lock names
// veldan again for the hang-up and goes at the end. A command line without "exec" leaves the
// shell's pid in the lock.
TEST(DeploymentE2e, TheLockNamesTheLinkProgramWhileItRuns) {
  struct Row {
    const char* name;
    std::string prefix;
    std::string check;
  } rows[] = {
      {"exec: the program's own pid", "exec ", "lock=own\n"},
      {"no exec: the shell's pid", "", "lock=parent\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    E2eCall call;
    call.config = "HELO:\nLIST: " + dir.Write("users", "bob\n") + "\nPPP: " + row.prefix + LINKPROBE_BINARY +
                  " --record " + dir.Path("ppp.rec") + " --lock " + dir.path() + " --port %O --greet ppp-up\n";
    call.args = {"-o"};
    call.script = "connected\nexpect Login: \ntype bob\\r\nexpect ppp-up\\r\\n\ntype x\\r\noffline 20\n";
    // The lock's holders in turn, as seen from outside.
    std::vector<long> holders;
    std::atomic<bool> done{false};
    std::thread watcher;
    call.on_started = [&](int) {
      watcher = std::thread([&] {
        while (!done) {
          long pid = LockedBy(dir);
          if (holders.empty() || holders.back() != pid) holders.push_back(pid);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    };
    E2eResult r = RunE2eCall(dir, call);
    done = true;
    if (watcher.joinable()) watcher.join();
    // The watcher may have stopped between its last look and veldan's end: one more look.
    if (holders.empty() || holders.back() != LockedBy(dir)) holders.push_back(LockedBy(dir));
    EXPECT_EQ("", r.script_error) << Describe(r);
    EXPECT_EQ(0, r.exit_code) << Describe(r);
    std::string rec = dir.Read("ppp.rec");
    EXPECT_NE(std::string::npos, rec.find(row.check)) << rec;
    // veldan, the program (or its shell), veldan again, then none.
    std::vector<long> distinct;
    for (long pid : holders) {
      if (pid != 0 && (distinct.empty() || distinct.back() != pid)) distinct.push_back(pid);
    }
    ASSERT_EQ(3u, distinct.size()) << rec;
    EXPECT_EQ(distinct[0], distinct[2]);
    EXPECT_NE(distinct[0], distinct[1]);
    EXPECT_EQ(0, holders.back());
    EXPECT_EQ(0, LockedBy(dir));
  }
}

// The caller hangs up in the silence before "+++": the simulated line goes with the call, so
// the escape cannot be written. The second attempt opens the port again by name and hangs up
// there instead of ending with "Uncertain hangup!". (The simulator's new line counts as
// having a carrier while its far end is open, so that attempt escapes and sends "ATH0".)
TEST(DeploymentE2e, ACallerWhoHangsUpDuringTheHangup) {
  TempDir dir;
  E2eCall call;
  call.config = "HELO:\nLIST: " + dir.Write("users", "bob\n") + "\n";
  call.args = {"-o"};
  call.script = "connected\nexpect Login: \ntype bob\\r\npause 1000\nhangup\ncommand ATH0\n";
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ("", r.script_error) << Describe(r);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|bob LOGIN.|bob PASSWORD.|bob VELDAN ENDED.", LogLines(r.log));
  EXPECT_EQ(std::string::npos, r.console.find("Uncertain hangup")) << Describe(r);
  EXPECT_EQ("ATH0\n", r.commands);
  size_t first = r.console.find("VELDAN:HangupTheModem!");
  EXPECT_NE(std::string::npos, r.console.find("VELDAN:HangupTheModem!", first + 1)) << Describe(r);
  EXPECT_EQ(0, LockedBy(dir));
}
