// The simulator's door for callers over 127.0.0.1: a person's telnet client (or plain TCP) on
// one side, the real veldan (or the test playing the program) behind the simulated modem.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/e2e/e2e_support.h"

namespace {

using Clock = std::chrono::steady_clock;

pid_t Start(const std::vector<std::string>& args, const std::string& out) {
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = freopen(out.c_str(), "w", stdout);
    (void)f;
    closefrom(3);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Starts the simulator with its line at dir/modem, taking calls on a free port of 127.0.0.1
// (it picks one itself and says which). Returns its pid and sets *port, 0 when it never said.
pid_t StartListening(const TempDir& dir, const std::vector<std::string>& options, int* port) {
  std::vector<std::string> args = {MODEMSIM_BINARY, "--link", dir.Path("modem"), "--listen", "0"};
  args.insert(args.end(), options.begin(), options.end());
  pid_t pid = Start(args, dir.Path("sim.out"));
  *port = 0;
  const std::string said = "calls on 127.0.0.1:";
  for (int i = 0; i < 200 && *port == 0; ++i) {
    std::string out = dir.Read("sim.out");
    size_t at = out.find(said);
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
      *port = std::atoi(out.c_str() + at + said.size());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return pid;
}

// Waits until veldan has reset the modem (the transcript is dir/modem.txt) and so waits for a
// call: a ring before that would go unheard, and the next comes six seconds later.
void WaitForModemReset(const TempDir& dir) {
  for (int i = 0; i < 200 && dir.Read("modem.txt").find("<- ATZ\n-> OK\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int Connect(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  close(s);
  return -1;
}

// Reads from fd until text has arrived (empty: until the end), the other side closed or
// seconds passed; returns all that came and sets *ended when the other side closed.
std::string ReadUntil(int fd, const std::string& text, int seconds, bool* ended = nullptr) {
  std::string got;
  if (ended) *ended = false;
  auto end = Clock::now() + std::chrono::seconds(seconds);
  while ((text.empty() || got.find(text) == std::string::npos) && Clock::now() < end) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {  // EOF on a socket, EIO on a terminal whose other side is gone
      if (ended) *ended = true;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void Send(int fd, const std::string& bytes) { ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size())); }

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

size_t Count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

// The port as a program opens it: raw, no modem control, closing drops DTR.
int OpenPort(const std::string& link) {
  int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio;
  if (fd < 0 || tcgetattr(fd, &tio) != 0) return -1;
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD | HUPCL;
  tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

}  // namespace

// Debian's telnet client in a terminal, as a person uses it: it goes to character mode and
// leaves the echo to veldan, so the name shows once and the password never; veldan's hang-up
// ends the client. Also as it talks to a telnet server's own port: it negotiates at once,
// offering its terminal type, window size and more, here with an 8-bit path (binary both ways,
// as for a file transfer).
TEST(ModemSimE2e, TelnetClientLogsInAndIsHungUp) {
  if (access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "no telnet client (tools/setup-machine test)";
  for (const char* flag : {"", "-8"}) {
    SCOPED_TRACE(std::string("telnet ") + flag);
    TempDir dir;
    int port = 0;
    pid_t sim = StartListening(dir, {"--transcript", dir.Path("modem.txt")}, &port);
    ASSERT_GT(port, 0) << dir.Read("sim.out");
    mkdir(dir.Path("locks").c_str(), 0755);
    std::string cfg = dir.Write(
        "v.cfg", "PORT: " + dir.Path("modem") + "\nLOCK: " + dir.Path("locks") + "\nFILE: " + dir.Path("v.log") +
                     "\nINCL: LPIJ\nLOGS: %E %L\nHELO:\nPULSE: 200\nSETTLE: 100\nHANGUP: dtr\nLIST: " +
                     dir.Write("users", "bob,secret\r\n") + "\nPPP: " LINKPROBE_BINARY " --record " +
                     dir.Path("ppp.rec") + " --port %O --greet ppp-up\n");
    pid_t veldan = Start({VELDAN_BINARY, cfg}, dir.Path("veldan.out"));
    WaitForModemReset(dir);
    std::vector<std::string> args = {"telnet", "127.0.0.1", std::to_string(port)};
    if (*flag) args = {"telnet", flag, "--", "127.0.0.1", "-" + std::to_string(port)};  // "-": negotiate at once
    int term = -1;
    pid_t telnet = forkpty(&term, nullptr, nullptr, nullptr);
    if (telnet == 0) {
      setenv("TERM", "dumb", 1);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv("/usr/bin/telnet", argv.data());
      _exit(127);
    }
    ASSERT_GT(telnet, 0);
    std::string screen = ReadUntil(term, "Login: ", 30);
    Send(term, "bob\r");  // the Enter key
    screen += ReadUntil(term, "Password: ", 20);
    Send(term, "secret\r");
    screen += ReadUntil(term, "ppp-up\r\n", 20);
    Send(term, "ok\r");  // the link program's question answered: keys reach it too
    bool ended = false;
    screen += ReadUntil(term, "", 30, &ended);  // until the client has closed the terminal
    int status = -1;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    pid_t w = 0;
    while ((w = waitpid(telnet, &status, WNOHANG)) == 0 && Clock::now() < deadline) usleep(20000);
    if (w == 0) {
      kill(telnet, SIGKILL);
      waitpid(telnet, nullptr, 0);
    }
    close(term);
    int veldan_status = -1;
    deadline = Clock::now() + std::chrono::seconds(10);
    while (waitpid(veldan, &veldan_status, WNOHANG) == 0 && Clock::now() < deadline) usleep(20000);
    if (Clock::now() >= deadline) {
      kill(veldan, SIGKILL);
      waitpid(veldan, &veldan_status, 0);
    }
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    EXPECT_TRUE(ended && w == telnet && WIFEXITED(status)) << "the hang-up did not end telnet:\n" << screen;
    EXPECT_EQ(1u, Count(screen, "bob")) << screen;
    EXPECT_EQ(std::string::npos, screen.find("secret")) << screen;
    EXPECT_NE(std::string::npos, screen.find("Password: ......ppp-up\r\ngot: ok\r\n")) << screen;  // no local echo
    EXPECT_NE(std::string::npos, screen.find("\r\nNO CARRIER\r\n")) << screen;
    EXPECT_TRUE(WIFEXITED(veldan_status) && WEXITSTATUS(veldan_status) == 0) << dir.Read("veldan.out");
    EXPECT_EQ("LOGIN. bob\r\nPASSWORD. bob\r\nSTARTING PPP LINK. bob\r\nENDED PPP LINK. bob\r\n", dir.Read("v.log"));
    EXPECT_NE(std::string::npos, dir.Read("ppp.rec").find("\nanswer=ok\n")) << dir.Read("ppp.rec");
    // Binary mode was offered by the client and taken, or not offered at all.
    EXPECT_EQ(*flag != 0, dir.Read("modem.txt").find("binary") != std::string::npos) << dir.Read("modem.txt");
  }
}

// Whichever way the modem hangs up, the caller hears "NO CARRIER" and the connection closes; a
// second caller meanwhile hears "BUSY", and once the line is free the next call rings again.
// The test plays the program behind the modem.
TEST(ModemSimE2e, HangUpEndsTheCallAndASecondCallerHearsBusy) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::function<void(int* port)> hang_up;  // nullptr: the answer does not connect
  } cases[] = {
      {"escape, then ATH0", {"--guard", "200"},
       [](int* port) {
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         Send(*port, "+++");
         EXPECT_NE(std::string::npos, ReadUntil(*port, "OK\r\n", 5).find("OK"));
         Send(*port, "ATH0\r");
       }},
      {"DTR dropped", {},
       [](int* port) {
         termios tio;
         tcgetattr(*port, &tio);
         cfsetospeed(&tio, B0);
         tcsetattr(*port, TCSANOW, &tio);
       }},
      {"the port closed, which drops DTR", {},
       [](int* port) {
         close(*port);
         *port = -1;
       }},
      {"an answer that does not connect", {"--connect", "NO CARRIER"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    int tcp = 0;
    pid_t sim = StartListening(dir, c.options, &tcp);
    ASSERT_GT(tcp, 0) << dir.Read("sim.out");
    int port = OpenPort(dir.Path("modem"));
    ASSERT_GE(port, 0);
    int caller = Connect(tcp);
    ASSERT_GE(caller, 0);
    EXPECT_NE(std::string::npos, ReadUntil(port, "RING", 10).find("RING"));
    // The first call rings: the line is busy for the next caller, who is not kept waiting.
    int second = Connect(tcp);
    bool ended = false;
    EXPECT_EQ("\r\nBUSY\r\n", ReadUntil(second, "", 10, &ended));
    EXPECT_TRUE(ended) << "the busy caller was not closed";
    close(second);
    Send(port, "ATA\r");
    std::string answer = c.hang_up ? "CONNECT 33600\r\n" : "NO CARRIER\r\n";
    EXPECT_NE(std::string::npos, ReadUntil(port, answer, 10).find(answer));
    if (c.hang_up) {
      Send(port, "hi\xff");
      EXPECT_NE(std::string::npos, ReadUntil(caller, "hi\xff\xff", 10).find("hi\xff\xff"));  // telnet's 0xFF
      c.hang_up(&port);
    }
    std::string heard = ReadUntil(caller, "", 10, &ended);
    EXPECT_TRUE(EndsWith(heard, "\r\nNO CARRIER\r\n")) << heard;
    EXPECT_TRUE(ended) << "the caller was not closed";
    close(caller);
    // The line is free again: the next call rings.
    if (port < 0) port = OpenPort(dir.Path("modem"));
    int next = Connect(tcp);
    EXPECT_NE(std::string::npos, ReadUntil(port, "RING", 10).find("RING"));
    close(next);
    close(port);
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
  }
}

// With --raw the door is plain TCP (nc, socat): bytes pass as they are, no telnet commands.
TEST(ModemSimE2e, ARawCallerLogsIn) {
  TempDir dir;
  int port = 0;
  pid_t sim = StartListening(dir, {"--raw", "--transcript", dir.Path("modem.txt")}, &port);
  ASSERT_GT(port, 0) << dir.Read("sim.out");
  // The lock goes to the test's own directory, never the machine's /var/lock.
  std::string cfg = dir.Write("v.cfg", "PORT: " + dir.Path("modem") + "\nLOCK: " + dir.Path("locks") + "\nFILE: " +
                                           dir.Path("v.log") + "\nINCL: L\nLOGS: %E %L\nHELO:\nPULSE: 200\nSETTLE: 100\nLIST: " +
                                           dir.Write("u", "") + "\n");
  mkdir(dir.Path("locks").c_str(), 0755);
  pid_t veldan = Start({VELDAN_BINARY, cfg}, dir.Path("veldan.out"));
  WaitForModemReset(dir);
  int s = Connect(port);
  ASSERT_GE(s, 0);
  std::string seen = ReadUntil(s, "Login: ", 30);
  // While the call is on, the port's lock stands in the configured directory.
  auto lock_in_dir = [&dir] {
    bool found = false;
    if (DIR* d = opendir(dir.Path("locks").c_str())) {
      while (dirent* e = readdir(d)) found = found || std::string(e->d_name).rfind("LCK..", 0) == 0;
      closedir(d);
    }
    return found;
  };
  bool lock_seen = lock_in_dir();
  EXPECT_NE(std::string::npos, seen.find("Login: ")) << seen;
  Send(s, "tcpuser\r");
  bool ended = false;
  seen += ReadUntil(s, "", 30, &ended);  // until the simulator closes the call after the hang-up
  close(s);
  int status = 0;
  waitpid(veldan, &status, 0);
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << dir.Read("veldan.out");
  EXPECT_EQ("LOGIN. tcpuser\r\n", dir.Read("v.log"));
  EXPECT_EQ(std::string::npos, seen.find('\xff')) << seen;  // no telnet
  EXPECT_TRUE(ended && EndsWith(seen, "\r\nNO CARRIER\r\n")) << seen;
  EXPECT_EQ("<missing>", dir.Read("modem"));  // the link goes with the simulator
  EXPECT_TRUE(lock_seen) << "no lock in the run's own directory";
  EXPECT_FALSE(lock_in_dir()) << "the lock stayed after the run";
}
