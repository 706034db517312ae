// veldan-linkprobe: a stand-in for the PPP and BBS programs, for tests and the demo.
//
//   veldan-linkprobe [--record FILE] [--lock DIR] [--port FD] [--greet TEXT] [--menu] [--ppp]
//                    [--exit N] [ARGS...]
//
// --record FILE   append every argument (one per line), the descriptors it inherited and
//                 VELDAN_CALLER
// --lock DIR      check the port's UUCP lock in DIR as pppd does: record "lock=own" when the
//                 LCK..* file there names this process, "lock=parent" when it names the
//                 parent (the shell that started it), else "lock=" and what it names
// --port FD       the inherited serial port: write --greet TEXT to it, or with --menu show a
//                 two-line menu and answer one key press, or with --ppp act as a PPP peer:
//                 send an LCP Configure-Request (magic number "PROB") and record the first
//                 whole frame the caller sends ("frame=" in hex) and how many damaged ones
//                 came before it
// --exit N        end with exit code N (default 0)
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/modemsim/ppp_frame.h"

// Built with AddressSanitizer, the leak check at exit stops this process under ptrace from a
// helper process it forks. When the shell that started us has already ended, our process
// group is orphaned, and the kernel sends SIGHUP and SIGCONT to an orphaned group with a
// stopped member: the SIGCONT undoes the check's stop, and the checker and this process then
// wait for each other for ever, holding the test's output open. The stand-in keeps nothing
// worth a leak check.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

volatile sig_atomic_t g_hangup = 0;
void OnHangup(int) { g_hangup = 1; }

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// One key from the port, waiting up to ms; 0 when none came.
char ReadKey(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  char c = 0;
  if (poll(&p, 1, ms) > 0 && read(fd, &c, 1) == 1) return c;
  return 0;
}

// Acts as a PPP peer on the port for up to ten seconds: see --ppp.
std::string PlayPppPeer(int fd) {
  WriteAll(fd, PppFrame(LcpConfigureRequest(1, 0x50524f42u)));
  std::string rest;
  int damaged = 0;
  for (int waited = 0; waited < 10000; waited += 100) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (const ReceivedFrame& f : SplitPppFrames(std::string(buf, static_cast<size_t>(n)), &rest)) {
      if (!f.good) {
        ++damaged;
        continue;
      }
      return "damaged=" + std::to_string(damaged) + "\nframe=" + Hex(f.contents) + "\n";
    }
  }
  return "damaged=" + std::to_string(damaged) + "\nframe=none\n";
}

// The first LCK..* file in dir, judged as pppd judges its lock: its pid must be ours.
std::string CheckLock(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return "lock=nodir\n";
  std::string result = "lock=none\n";
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, "LCK..", 5) != 0) continue;
    std::string path = std::string(dir) + "/" + e->d_name;
    char text[32] = {};
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
      (void)!std::fread(text, 1, sizeof text - 1, f);
      std::fclose(f);
    }
    long pid = std::atol(text);
    result = pid == getpid() ? "lock=own\n" : pid == getppid() ? "lock=parent\n" : "lock=" + std::to_string(pid) + "\n";
    break;
  }
  closedir(d);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGHUP, OnHangup);
  const char* record = nullptr;
  const char* lock_dir = nullptr;
  int port = -1;
  std::string greet;
  bool menu = false;
  bool ppp = false;
  int code = 0;
  std::string args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    args += std::string(argv[i]) + "\n";
    if (a == "--record" && i + 1 < argc) {
      record = argv[++i];
      args += std::string(argv[i]) + "\n";
    } else if (a == "--lock" && i + 1 < argc) {
      lock_dir = argv[++i];
      args += std::string(argv[i]) + "\n";
    } else if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
      args += std::string(argv[i]) + "\n";
    } else if (a == "--greet" && i + 1 < argc) {
      greet = argv[++i];
      args += std::string(argv[i]) + "\n";
    } else if (a == "--menu") {
      menu = true;
    } else if (a == "--ppp") {
      ppp = true;
    } else if (a == "--exit" && i + 1 < argc) {
      code = std::atoi(argv[++i]);
      args += std::string(argv[i]) + "\n";
    }
  }
  std::string report = "argc=" + std::to_string(argc - 1) + "\n" + args;
  // The descriptors it inherited, to show that nothing but the standard ones and the port came.
  report += "fds=";
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      report += std::string(e->d_name) + " ";
    }
    closedir(d);
  }
  report += "\n";
  const char* caller = std::getenv("VELDAN_CALLER");
  report += std::string("caller=") + (caller ? caller : "(unset)") + "\n";
  if (lock_dir) report += CheckLock(lock_dir);
  if (port >= 0 && ppp) report += PlayPppPeer(port);
  if (port >= 0 && !ppp) {
    if (!greet.empty()) WriteAll(port, greet + "\r\n");
    if (menu) {
      WriteAll(port, "\r\n1) Read the news\r\n2) Leave\r\nChoice: ");
      char key = ReadKey(port, 20000);
      report += std::string("key=") + (key ? std::string(1, key) : std::string("none")) + "\n";
      WriteAll(port, key == '1' ? "\r\nNo news today.\r\n" : "\r\nGoodbye.\r\n");
    } else if (!greet.empty()) {
      // Wait for the caller's answer line, to show the line works both ways.
      std::string answer;
      for (char c; (c = ReadKey(port, 5000)) != 0 && c != '\r';) answer += c;
      report += "answer=" + answer + "\n";
      WriteAll(port, "got: " + answer + "\r\n");
    }
  }
  if (g_hangup) report += "sighup\n";
  if (record) {
    if (std::FILE* f = std::fopen(record, "a")) {
      std::fputs(report.c_str(), f);
      std::fclose(f);
    }
  } else {
    std::fputs(report.c_str(), stderr);
  }
  return code;
}
