// The simulator's TCP mode carries a real call: a person's keys over loopback reach veldan.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/e2e/e2e_support.h"

namespace {

// A port on 127.0.0.1 that nothing listens on right now.
int FreeLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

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

int Connect(int port) {
  for (int i = 0; i < 100; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Reads from s until text has arrived or seconds pass; returns all that came.
std::string ReadUntil(int s, const std::string& text, int seconds) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(s, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace

TEST(ModemSimE2e, ATelnetCallerLogsIn) {
  TempDir dir;
  int port = FreeLoopbackPort();
  std::string link = dir.Path("modem");
  pid_t sim = Start({MODEMSIM_BINARY, "--link", link, "--listen", std::to_string(port)}, dir.Path("sim.out"));
  int s = Connect(port);
  ASSERT_GE(s, 0);
  // The simulator's line is in place before it takes a call; waiting for it costs nothing.
  for (int i = 0; i < 200 && access(link.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The lock goes to the test's own directory, never the machine's /var/lock.
  std::string cfg = dir.Write("v.cfg", "PORT: " + link + "\nLOCK: " + dir.Path("locks") + "\nFILE: " +
                                           dir.Path("v.log") + "\nINCL: L\nLOGS: %E %L\nHELO:\nLIST: " +
                                           dir.Write("u", "") + "\n");
  mkdir(dir.Path("locks").c_str(), 0755);
  pid_t veldan = Start({VELDAN_BINARY, cfg}, dir.Path("veldan.out"));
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
  ASSERT_EQ(9, write(s, "tcpuser\r\n", 9));  // telnet ends a line with CR LF
  seen = ReadUntil(s, "\x01", 30);  // until the simulator closes the call after the hang-up
  close(s);
  int status = 0;
  waitpid(veldan, &status, 0);
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << dir.Read("veldan.out");
  EXPECT_EQ("LOGIN. tcpuser\r\n", dir.Read("v.log"));
  EXPECT_EQ("<missing>", dir.Read("modem"));  // the link goes with the simulator
  EXPECT_TRUE(lock_seen) << "no lock in the run's own directory";
  EXPECT_FALSE(lock_in_dir()) << "the lock stayed after the run";
}
