// Whole runs of veldan on a real serial driver: cdc-acm's /dev/ttyACM0, with the modem
// simulator on the gadget side of the same USB line (/dev/ttyGS0). Runs only inside the lab's
// virtual machine (tests/lab/run-lab); anywhere else every test fails, never skips, so that a
// lab that did not start cannot pass.
//
// What the real driver shows and a pseudo-terminal cannot: DCD follows the modem's side; DTR
// drops reach the modem; a carrier drop hangs up the link program's controlling terminal
// (SIGHUP, EIO), and the port must be opened again by name.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/login_record_files.h"
#include "tests/support/temp_dir.h"

namespace {

const char kPort[] = "/dev/ttyACM0";
const char kGadget[] = "/dev/ttyGS0";
// A name like the ones udev gives USB modems under /dev/serial/by-id.
const char kByIdLink[] = "/dev/serial/by-id/usb-veldan-lab_lab_modem_0001-if00";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct LabRun {
  int exit_code = -1;
  std::string console, errors, transcript, log;
  double seconds = 0;
};

struct LabCall {
  std::string config;  // PORT, LOCK, FILE, INCL, LOGS are added
  std::string script;  // the simulator's caller script
  std::string port = kPort;
  std::vector<std::string> modem_args;  // e.g. {"--dtr", "1"}
  std::vector<std::string> env;         // NAME=value for veldan
  int signal_after_ms = 0;              // SIGTERM to veldan after this long (0: none)
  int runs = 1;                         // > 1: veldan started anew after each run that ends with 0
};

// Runs veldan-modemsim on the gadget side with veldan as its command; the simulator's exit
// status is veldan's (or 1 when the script failed).
LabRun RunLabCall(const TempDir& dir, const LabCall& call) {
  std::string cfg = dir.Write("veldan.cfg", "PORT: " + call.port + "\nLOCK: " + dir.path() + "\nFILE: " +
                                                dir.Path("veldan.log") + "\nINCL: BRNOLSQPIJMZEX\nLOGS: %L %E\n" +
                                                call.config);
  std::string script = dir.Write("script", call.script);
  std::vector<std::string> args = {MODEMSIM_BINARY, "--gadget", kGadget, "--script", script,
                                   "--transcript", dir.Path("transcript"), "--on-hook", "2000"};
  for (const std::string& a : call.modem_args) args.push_back(a);
  args.push_back("--");
  if (call.signal_after_ms > 0) {
    // veldan under a shell that stops it: its pid is the shell's after exec.
    args.insert(args.end(), {"/bin/sh", "-c",
                             "(sleep " + std::to_string(call.signal_after_ms / 1000.0) +
                                 "; kill -TERM $$) & exec " VELDAN_BINARY " " + cfg});
  } else if (call.runs > 1) {
    // As the service restarts it: 100 ms after each run.
    args.insert(args.end(), {"/bin/sh", "-c",
                             "i=0; while [ $i -lt " + std::to_string(call.runs) +
                                 " ]; do \"$0\" \"$1\" || exit; i=$((i + 1)); sleep 0.1; done",
                             VELDAN_BINARY, cfg});
  } else {
    args.insert(args.end(), {VELDAN_BINARY, cfg});
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(dir.Path("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(dir.Path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    for (const std::string& e : call.env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  LabRun r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.console = ReadAll(dir.Path("console"));
  r.errors = ReadAll(dir.Path("errors"));
  r.transcript = ReadAll(dir.Path("transcript"));
  r.log = ReadAll(dir.Path("veldan.log"));
  return r;
}

std::string Describe(const LabRun& r) {
  return "exit " + std::to_string(r.exit_code) + " after " + std::to_string(r.seconds) + " s\n--- console\n" +
         r.console + "\n--- errors\n" + r.errors + "\n--- modem\n" + r.transcript + "\n--- log\n" + r.log;
}

// The log's lines joined with "|".
std::string LogLines(const std::string& log) {
  std::string out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += (out.empty() ? "" : "|") + line;
  }
  return out;
}

// The modem's events from the first that contains from on, joined with "|".
std::string ModemEventsFrom(const std::string& transcript, const std::string& from) {
  size_t at = transcript.find(from);
  if (at == std::string::npos) return "<" + from + " not seen>";
  at = transcript.rfind('\n', at);
  return LogLines(transcript.substr(at == std::string::npos ? 0 : at + 1));
}

int LinesOf(int fd) {
  int bits = 0;
  return ioctl(fd, TIOCMGET, &bits) == 0 ? bits : -1;
}

class RealLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ("1", std::getenv("VELDAN_LAB")) << "run these through tests/lab/run-lab";
    struct stat st;
    ASSERT_EQ(0, stat(kPort, &st)) << kPort;
    ASSERT_EQ(0, stat(kGadget, &st)) << kGadget;
  }
  TempDir dir;
};

const char kAnswerAndLogin[] = "command ATZ\npause 200\nring\nanswered\nexpect Login: \ntype bob\\r\n";

// A whole call through the by-id name: the lock and the login records name the device itself.
TEST_F(RealLine, WholeCallThroughByIdLink) {
  mkdir("/dev/serial", 0755);
  mkdir("/dev/serial/by-id", 0755);
  unlink(kByIdLink);
  ASSERT_EQ(0, symlink("../../ttyACM0", kByIdLink));
  LoginRecordFiles records;
  LabCall call;
  call.port = kByIdLink;
  call.config = "HELO:\nLIST: " + dir.Write("users", "bob\n") + "\nRTIM: 60\nHANGUP: dtr\nPULSE: 300\nPPP: " +
                LINKPROBE_BINARY " --record " + dir.Path("ppp.rec") + " --lock " + dir.path() +
                " --port %O --greet ppp-up\n";
  call.script = std::string(kAnswerAndLogin) + "expect ppp-up\ntype fine\\r\nexpect got: fine\noffline 20\n";
  call.env = {"VELDAN_UTMP=" + records.utmp, "VELDAN_WTMP=" + records.wtmp};
  LabRun r = RunLabCall(dir, call);
  unlink(kByIdLink);
  ASSERT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|RING.|bob LOGIN.|bob PASSWORD.|bob STARTING PPP LINK.|bob ENDED PPP LINK.|bob VELDAN ENDED.",
            LogLines(r.log));
  std::string rec = dir.Read("ppp.rec");
  // The link program found the lock of ttyACM0 held for it, and the caller's answer.
  EXPECT_NE(std::string::npos, rec.find("lock=parent")) << rec;
  EXPECT_NE(std::string::npos, rec.find("answer=fine")) << rec;
  EXPECT_EQ("<missing>", dir.Read("LCK..ttyACM0"));  // gone at the end
  EXPECT_NE(std::string::npos, records.Wtmp().find("ttyACM0")) << records.Wtmp();
  EXPECT_EQ(std::string::npos, records.Wtmp().find("by-id")) << records.Wtmp();
}

// The caller hangs up while the link program runs: the kernel hangs the port up, the program
// gets SIGHUP (and ends with a nonzero status, as pppd does), veldan opens the port again by
// name, finds no carrier, and the DTR hang-up is confirmed at once without a word to the modem.
TEST_F(RealLine, CallerHangsUpDuringTheLink) {
  LabCall call;
  call.config = "HELO:\nLIST: " + dir.Write("users", "bob\n") + "\nRTIM: 60\nHANGUP: dtr\nPULSE: 300\nPPP: " +
                LINKPROBE_BINARY " --record " + dir.Path("ppp.rec") + " --port %O --greet ppp-up\n";
  call.script = std::string(kAnswerAndLogin) + "expect ppp-up\nhangup\npause 4000\n";
  LabRun r = RunLabCall(dir, call);
  EXPECT_EQ(20, r.exit_code) << Describe(r);
  EXPECT_NE(std::string::npos, dir.Read("ppp.rec").find("sighup")) << dir.Read("ppp.rec");
  EXPECT_EQ("VELDAN STARTED.|RING.|bob LOGIN.|bob PASSWORD.|bob STARTING PPP LINK.|bob SPAWNING PPP DID NOT RETURN 0!",
            LogLines(r.log));
  // After the drop, nothing but DTR reached the modem: no "AT", no escape, no ATH0.
  std::string after = ModemEventsFrom(r.transcript, "-- carrier dropped");
  EXPECT_EQ(std::string::npos, after.find("<-")) << after;
  EXPECT_NE(std::string::npos, after.find("-- DTR dropped")) << after;
  EXPECT_EQ(std::string::npos, r.console.find("escaping")) << Describe(r);
}

// Calls back to back, veldan started anew after each as the service does: every call is
// answered, and the next run has the modem initialised within seconds of the call's end.
// The link program's end hangs the port up and the modem drops the carrier; cdc-acm reports
// that drop only at the next open, and with the program's carrier watch still on it hangs that
// open up as well. The hang-up is confirmed all the same by the missing carrier: no reset
// pulse of seconds, no escape, no "ATH0".
TEST_F(RealLine, CallsBackToBack) {
  constexpr int kCalls = 3;
  LabCall call;
  call.config = "HELO:\nLIST: " + dir.Write("users", "bob\n") +
                "\nRTIM: 60\nHANGUP: dtr\nPULSE: 300\nSETTLE: 100\nPPP: printf 'BYE\\r\\n' >&%O\n";
  // Generous: the line is ready about two seconds after the call (the modem stays on hook
  // 2 s); a hang-up that needs the long pulse and the escape takes 15 s.
  // The program's "BYE" may not reach the modem: on a real line the modem can hear the
  // hang-up (DTR) before it has read the last bytes sent ahead of it. The hang-up ends the call.
  call.script = "timeout 12\n";
  for (int i = 0; i < kCalls; ++i) {
    call.script += "command ATZ\npause 200\nring\nanswered\nexpect Login: \ntype bob\\r\noffline 12\n";
  }
  call.runs = kCalls;
  call.env = {"VELDAN_RUN_DIR=" + dir.Path("run")};
  LabRun r = RunLabCall(dir, call);
  ASSERT_EQ(0, r.exit_code) << Describe(r);
  std::string one = "VELDAN STARTED.|RING.|bob LOGIN.|bob PASSWORD.|bob STARTING PPP LINK.|bob ENDED PPP LINK.|bob VELDAN ENDED.";
  EXPECT_EQ(one + "|" + one + "|" + one, LogLines(r.log)) << Describe(r);
  EXPECT_EQ(std::string::npos, r.console.find("escaping")) << Describe(r);
  EXPECT_EQ(std::string::npos, r.transcript.find("<- ATH0")) << Describe(r);
}

// HANGUP: dtr with a modem that goes to command state on a DTR drop and keeps the call (&D1):
// its "OK" is no hang-up; DCD stays up, so veldan escapes and sends ATH0. With &D2 the DTR
// drop alone ends the call, and DCD's drop confirms it.
TEST_F(RealLine, DtrHangupCountsOnlyWhenTheCarrierDrops) {
  struct Row {
    const char* dtr;
    bool ath0;
  } rows[] = {{"2", false}, {"1", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("&D") + row.dtr);
    TempDir run;
    LabCall call;
    // A caller who never types a name: the login times out and veldan hangs up on line.
    call.config = "HELO:\nLIST: " + run.Write("users", "bob\n") + "\nRTIM: 60\nLTIM: 2\nHANGUP: dtr\nPULSE: 300\n";
    call.script = "command ATZ\npause 200\nring\nanswered\nexpect Login: \n";
    call.modem_args = {"--dtr", row.dtr};
    LabRun r = RunLabCall(run, call);
    EXPECT_EQ(17, r.exit_code) << Describe(r);
    std::string after = ModemEventsFrom(r.transcript, "-> CONNECT");
    // The DTR drop reached the modem while the call was up.
    EXPECT_NE(std::string::npos, after.find("-- DTR dropped")) << after;
    EXPECT_EQ(row.ath0, after.find("<- ATH0") != std::string::npos) << after;
    EXPECT_NE(std::string::npos, after.find("-- carrier dropped")) << after;
  }
}

// The caller hangs up halfway through the password: the modem says "NO CARRIER" and its side
// closes 20 ms later, so that DCD's drop reaches cdc-acm after the words (as from a modem
// that reports before it drops DCD). The CR of those words is no password: no wrong password
// is logged.
TEST_F(RealLine, TheModemsNoCarrierIsNoPassword) {
  LabCall call;
  call.config = "HELO:\nLIST: " + dir.Write("users", "bob,Secret\n") + "\nRTIM: 60\nHANGUP: dtr\nPULSE: 300\nPPP: true\n";
  call.script = std::string(kAnswerAndLogin) +
                "expect Password: \ntype Se\nmodem \\r\\nNO CARRIER\\r\\n\npause 20\nhangup\npause 4000\n";
  LabRun r = RunLabCall(dir, call);
  EXPECT_EQ(19, r.exit_code) << Describe(r);
  EXPECT_EQ(std::string::npos, r.log.find("SECURITY EVENT")) << Describe(r);
  EXPECT_NE(std::string::npos, r.log.find("BAD/NO PASSWORD!")) << Describe(r);
}

// Closing the port with HUPCL drops DTR (the modem sees it); SIGTERM leaves DTR low and the
// lock gone.
TEST_F(RealLine, StopLeavesDtrLowAndNoLock) {
  LabCall call;
  call.config = "RTIM: 60\nPULSE: 300\n";
  call.script = "command ATZ\n";
  call.signal_after_ms = 2500;
  LabRun r = RunLabCall(dir, call);
  EXPECT_EQ(24, r.exit_code) << Describe(r);
  EXPECT_EQ("<missing>", dir.Read("LCK..ttyACM0"));
  std::string after = ModemEventsFrom(r.transcript, "<- ATZ");
  EXPECT_NE(std::string::npos, after.find("-- DTR dropped")) << after;
  // Nothing raised it again.
  EXPECT_EQ(std::string::npos, after.substr(after.rfind("-- DTR dropped")).find("-- DTR raised")) << after;
  // DTR went down through the modem-control ioctl, not by setting the speed to 0: the port
  // keeps its speed for the next user.
  int fd = open(kPort, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct termios tio;
  ASSERT_EQ(0, tcgetattr(fd, &tio));
  EXPECT_NE(B0, cfgetospeed(&tio));
  close(fd);
}

// LINE: settings read back from the driver after veldan set them; flushes and a drain behave
// as on a real port.
TEST_F(RealLine, LineSettingsAndQueues) {
  LabCall call;
  call.config = "RTIM: 2\nPULSE: 300\nLINE: 115200 crtscts\n";
  call.script = "command ATZ\n";
  LabRun r = RunLabCall(dir, call);
  ASSERT_EQ(0, r.exit_code) << Describe(r);
  int fd = open(kPort, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct termios tio;
  ASSERT_EQ(0, tcgetattr(fd, &tio));
  // The driver keeps the settings between opens, as a serial port does.
  EXPECT_EQ(B115200, cfgetospeed(&tio));
  EXPECT_TRUE(tio.c_cflag & CRTSCTS);
  EXPECT_TRUE(tio.c_cflag & HUPCL);
  EXPECT_EQ(0, LinesOf(fd) & TIOCM_CAR) << "no modem side open: no carrier";
  // Input that waits is gone after a flush; a drain returns while the far side reads.
  int gadget = open(kGadget, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(gadget, 0);
  struct termios raw;
  ASSERT_EQ(0, tcgetattr(gadget, &raw));
  cfmakeraw(&raw);
  tcsetattr(gadget, TCSANOW, &raw);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(0, LinesOf(fd) & TIOCM_CAR);
  ASSERT_EQ(5, write(gadget, "RING\n", 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int waiting = 0;
  ioctl(fd, FIONREAD, &waiting);
  EXPECT_EQ(5, waiting);
  EXPECT_EQ(0, tcflush(fd, TCIFLUSH));
  ioctl(fd, FIONREAD, &waiting);
  EXPECT_EQ(0, waiting);
  ASSERT_EQ(3, write(fd, "AT\r", 3));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, tcdrain(fd));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  close(gadget);
  close(fd);
}

}  // namespace
