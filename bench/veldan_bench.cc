// veldan-bench: latency, idle cost, memory and throughput of the real veldan binary over the
// simulated modem on pseudo-terminals. Timestamps are taken on the simulator's side with the
// monotonic clock; each figure is a median (or a ratio) of repeated measurements in one run.
//
//   veldan-bench VELDAN_BINARY [--idle-seconds N] [--samples N]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/modemsim/modem_simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
std::string g_veldan;
std::string g_dir;
// Run veldan as systemd would: its standard output is the journal's stream (JOURNAL_STREAM
// names it), a notify socket and a journal socket of our own take its reports, and it writes
// login records to files of ours.
bool g_as_service = false;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

std::string Write(const std::string& name, const std::string& content) {
  std::string path = g_dir + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

pid_t StartVeldan(const std::string& cfg, const std::vector<std::string>& extra = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    closefrom(3);
    // Never the system's login records, journal or service manager.
    setenv("VELDAN_UTMP", "", 1);
    setenv("VELDAN_WTMP", "", 1);
    setenv("VELDAN_JOURNAL_SOCKET", "", 1);
    unsetenv("NOTIFY_SOCKET");
    unsetenv("JOURNAL_STREAM");
    if (g_as_service) {
      struct stat st;
      fstat(STDOUT_FILENO, &st);
      setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
      setenv("NOTIFY_SOCKET", (g_dir + "/notify").c_str(), 1);
      setenv("VELDAN_JOURNAL_SOCKET", (g_dir + "/journal").c_str(), 1);
      setenv("VELDAN_UTMP", (g_dir + "/utmp").c_str(), 1);
      setenv("VELDAN_WTMP", (g_dir + "/wtmp").c_str(), 1);
    }
    std::vector<std::string> args = {g_veldan, cfg};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(g_veldan.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

std::string Config(const std::string& link, const std::string& more) {
  return "PORT: " + link + "\nLOCK: none\nHELO:\nLIST: " + Write("users", "bob\n") + "\n" + more;
}

// Pumps the simulator until done() or the time runs out.
template <typename Done>
bool Pump(ModemSimulator& sim, int ms, Done done) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done() && Clock::now() < end) sim.Poll(5);
  return done();
}

struct ProcStat {
  double cpu_s = 0;
  long switches = 0;
  long rss_kb = 0;
};

ProcStat ReadProc(pid_t pid) {
  ProcStat s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  size_t close = all.rfind(')');
  if (close != std::string::npos) {
    std::istringstream in(all.substr(close + 2));
    std::string f;
    std::vector<std::string> fields;
    while (in >> f) fields.push_back(f);
    if (fields.size() > 13) {
      s.cpu_s = (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      s.switches += std::stol(line.substr(line.find(':') + 1));
    }
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::stol(line.substr(6));
  }
  return s;
}

int Reap(pid_t pid, long* maxrss_kb = nullptr) {
  int status = 0;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  if (maxrss_kb) *maxrss_kb = ru.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// From the simulator's "RING" to the "ATA" that answers it.
std::vector<double> AnswerLatency(int samples) {
  std::vector<double> out;
  for (int i = 0; i < samples; ++i) {
    ModemLink link(g_dir + "/modem-answer");
    ModemSimulator sim(link.Renew(), {});
    pid_t pid = StartVeldan(Write("answer.cfg", Config(link.link(), "RTIM: 60\nATIM: 1\n")));
    Pump(sim, 10000, [&] { return sim.commands().find("ATZ") != std::string::npos; });
    Pump(sim, 300, [] { return false; });  // veldan is now blocked waiting for the ring
    Clock::time_point rang, answered;
    sim.on_event = [&](const std::string& e) {
      if (e == "<- ATA") answered = Clock::now();
    };
    rang = Clock::now();
    sim.Ring();
    Pump(sim, 5000, [&] { return answered != Clock::time_point(); });
    if (answered != Clock::time_point()) out.push_back(Us(answered - rang));
    sim.on_event = nullptr;
    sim.DropCarrier();  // veldan gives up quickly, no guard times
    kill(pid, SIGTERM);
    Reap(pid);
  }
  return out;
}

// Writes one byte to master and waits for the byte that comes back.
double EchoOnce(int master, char key, char expect) {
  auto t0 = Clock::now();
  if (write(master, &key, 1) != 1) return -1;
  for (;;) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return -1;
    char c;
    if (read(master, &c, 1) != 1) return -1;
    if (c == expect) return Us(Clock::now() - t0);
  }
}

struct EchoResult {
  std::vector<double> veldan, kernel;
};

EchoResult EchoLatency(int keystrokes) {
  EchoResult r;
  {
    ModemLink link(g_dir + "/modem-echo");
    int master = link.Renew();
    pid_t pid = StartVeldan(Write("echo.cfg", Config(link.link(), "LTIM: 600\n")), {"-o"});
    std::string seen;
    auto end = Clock::now() + std::chrono::seconds(10);
    while (seen.find("Login: ") == std::string::npos && Clock::now() < end) {
      struct pollfd p = {master, POLLIN, 0};
      char buf[64];
      if (poll(&p, 1, 100) > 0) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) seen.append(buf, static_cast<size_t>(n));
      }
    }
    // A character and its erasure: the line never fills up.
    for (int i = 0; i < keystrokes / 2; ++i) {
      r.veldan.push_back(EchoOnce(master, 'a', 'a'));
      r.veldan.push_back(EchoOnce(master, '\b', '\b'));
      usleep(2000);
    }
    kill(pid, SIGTERM);
    Reap(pid);
    close(master);
  }
  {
    // The kernel's own echo on a pseudo-terminal in canonical mode: the floor.
    int master, slave;
    struct termios tio;
    std::memset(&tio, 0, sizeof tio);
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    tcgetattr(slave, &tio);
    tio.c_lflag |= ECHO | ICANON;
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHOE);
    tcsetattr(slave, TCSANOW, &tio);
    for (int i = 0; i < keystrokes / 2; ++i) {
      r.kernel.push_back(EchoOnce(master, 'a', 'a'));
      r.kernel.push_back(EchoOnce(master, 'b', 'b'));
      usleep(2000);
      tcflush(slave, TCIFLUSH);
    }
    close(master);
    close(slave);
  }
  std::erase(r.veldan, -1.0);
  std::erase(r.kernel, -1.0);
  return r;
}

struct IdleResult {
  double cpu_s = 0;
  long wakeups = 0;
  long rss_kb = 0;
  int instances = 0;
};

// Instances waiting for a ring: CPU time and wake-ups (context switches) over seconds.
IdleResult Idle(int instances, int seconds) {
  std::vector<std::unique_ptr<ModemLink>> links;
  std::vector<std::unique_ptr<ModemSimulator>> sims;
  std::vector<pid_t> pids;
  for (int i = 0; i < instances; ++i) {
    links.push_back(std::make_unique<ModemLink>(g_dir + "/modem-idle" + std::to_string(i)));
    sims.push_back(std::make_unique<ModemSimulator>(links.back()->Renew(), ModemOptions{}));
    pids.push_back(StartVeldan(Write("idle" + std::to_string(i) + ".cfg",
                                     Config(links.back()->link(), "RTIM: " + std::to_string(seconds + 60) + "\n"))));
  }
  // Until every modem has answered ATZ and a second has passed: all wait for a ring.
  auto end = Clock::now() + std::chrono::seconds(30);
  auto all_ready = [&] {
    for (auto& s : sims) {
      if (s->commands().find("ATZ") == std::string::npos) return false;
    }
    return true;
  };
  while (!all_ready() && Clock::now() < end) {
    for (auto& s : sims) s->Poll(0);
    usleep(2000);
  }
  auto settle = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < settle) {
    for (auto& s : sims) s->Poll(0);
    usleep(2000);
  }
  std::vector<ProcStat> before;
  for (pid_t p : pids) before.push_back(ReadProc(p));
  sleep(static_cast<unsigned>(seconds));
  IdleResult r;
  r.instances = instances;
  for (size_t i = 0; i < pids.size(); ++i) {
    ProcStat after = ReadProc(pids[i]);
    r.cpu_s += after.cpu_s - before[i].cpu_s;
    r.wakeups += after.switches - before[i].switches;
    r.rss_kb = std::max(r.rss_kb, after.rss_kb);
    kill(pids[i], SIGTERM);
  }
  for (pid_t p : pids) Reap(p);
  return r;
}

// Peak resident memory of a whole call: ring, answer, login, lookup, hang-up.
long WholeCallPeakKb() {
  ModemLink link(g_dir + "/modem-mem");
  ModemSimulator sim(link.Renew(), {});
  pid_t pid = StartVeldan(Write("mem.cfg", Config(link.link(), "RTIM: 60\nINCL: BRNOLSQPIJMZEX\n")));
  Pump(sim, 10000, [&] { return sim.commands().find("ATZ") != std::string::npos; });
  Pump(sim, 300, [] { return false; });
  sim.Ring();
  Pump(sim, 5000, [&] { return sim.online(); });
  Pump(sim, 5000, [&] { return sim.caller_saw().find("Login: ") != std::string::npos; });
  sim.CallerSends("bob\r");
  Pump(sim, 20000, [&] { return sim.commands().find("ATH0") != std::string::npos; });
  Pump(sim, 2000, [&] {
    int status;
    return waitpid(pid, &status, WNOHANG | WNOWAIT) == pid;
  });
  long kb = 0;
  Reap(pid, &kb);
  return kb;
}

// Resident memory of one instance waiting for a ring, once the modem has answered ATZ.
long WaitingRssKb() {
  ModemLink link(g_dir + "/modem-wait");
  ModemSimulator sim(link.Renew(), {});
  pid_t pid = StartVeldan(Write("wait.cfg", Config(link.link(), "RTIM: 120\nINCL: BRNOLSQPIJMZEX\n")));
  Pump(sim, 10000, [&] { return sim.commands().find("ATZ") != std::string::npos; });
  Pump(sim, 1000, [] { return false; });
  long kb = ReadProc(pid).rss_kb;
  kill(pid, SIGTERM);
  Reap(pid);
  return kb;
}

// The sockets and files that stand in for systemd's while g_as_service is set.
struct ServiceStandIns {
  ServiceStandIns() {
    for (const char* name : {"notify", "journal"}) {
      int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      struct sockaddr_un addr = {};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", g_dir.c_str(), name);
      bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
      fds.push_back(fd);
    }
    Write("utmp", "");
    Write("wtmp", "");
  }
  ~ServiceStandIns() {
    for (int fd : fds) close(fd);
  }
  std::vector<int> fds;
};

// Seconds from the first byte to the last of a 1 MiB text read from master.
double ReceiveSeconds(int master, size_t total) {
  std::vector<char> buf(1 << 16);
  size_t got = 0;
  Clock::time_point first;
  while (got < total) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return -1;
    ssize_t n = read(master, buf.data(), buf.size());
    if (n <= 0) return -1;
    if (got == 0) first = Clock::now();
    got += static_cast<size_t>(n);
  }
  return std::chrono::duration<double>(Clock::now() - first).count();
}

struct Throughput {
  double veldan_bps = 0, cat_bps = 0;
};

Throughput TextThroughput(int runs) {
  std::string line = std::string(78, 'x') + "\r\n";
  std::string text;
  while (text.size() < (1u << 20)) text += line;
  text.resize(1u << 20);
  std::string file = Write("big.txt", text);
  std::vector<double> veldan, cat;
  for (int i = 0; i < runs; ++i) {
    {
      ModemLink link(g_dir + "/modem-tp");
      int master = link.Renew();
      pid_t pid = StartVeldan(Write("tp.cfg", Config(link.link(), "LTIM: 30\n") + "HELO: " + file + "\n"), {"-o"});
      double s = ReceiveSeconds(master, text.size());
      if (s > 0) veldan.push_back(static_cast<double>(text.size()) / s);
      kill(pid, SIGTERM);
      Reap(pid);
      close(master);
    }
    {
      std::string path;
      int slave;
      int master = OpenModemLine(&path, &slave);
      pid_t pid = fork();
      if (pid == 0) {
        int out = open(path.c_str(), O_WRONLY | O_NOCTTY);
        dup2(out, STDOUT_FILENO);
        closefrom(3);
        execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      double s = ReceiveSeconds(master, text.size());
      if (s > 0) cat.push_back(static_cast<double>(text.size()) / s);
      Reap(pid);
      close(master);
      close(slave);
    }
  }
  return {Percentile(veldan, 0.5), Percentile(cat, 0.5)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: veldan-bench VELDAN_BINARY [--idle-seconds N] [--samples N]\n");
    return 2;
  }
  g_veldan = argv[1];
  int idle_seconds = 60;
  int samples = 15;
  std::string only;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--idle-seconds") idle_seconds = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--samples") samples = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
  }
  auto want = [&](const char* part) { return only.empty() || only == part; };
  char tmpl[] = "/tmp/veldan-bench-XXXXXX";
  g_dir = mkdtemp(tmpl);
  signal(SIGPIPE, SIG_IGN);

  std::printf("| measurement | result | target |\n|---|---|---|\n");
  if (want("answer")) {
    std::fprintf(stderr, "answer latency (%d calls)...\n", samples);
    std::vector<double> answer = AnswerLatency(samples);
    std::printf("| answer latency, RING to ATA (median of %zu) | %.0f us | < 1000 us |\n", answer.size(),
                Percentile(answer, 0.5));
  }
  if (want("echo")) {
    std::fprintf(stderr, "echo latency...\n");
    EchoResult echo = EchoLatency(400);
    double echo_med = Percentile(echo.veldan, 0.5);
    double floor_med = Percentile(echo.kernel, 0.5);
    std::printf("| echo latency at Login: (%zu keys): median / p99 / max | %.0f / %.0f / %.0f us | median < 174 us, p99 < 1000 us |\n",
              echo.veldan.size(), echo_med, Percentile(echo.veldan, 0.99),
              *std::max_element(echo.veldan.begin(), echo.veldan.end()));
  std::printf("| kernel echo on a pty (floor): median | %.0f us | |\n", floor_med);
  std::printf("| echo median / floor | %.2f | <= 1.5 |\n", echo_med / floor_med);
    std::printf("| a blind 200 ms sleep (mean 100 ms) / our echo median | %.0f x | |\n", 100000.0 / echo_med);
  }
  if (want("idle")) {
    std::fprintf(stderr, "idle, 1 instance, %d s...\n", idle_seconds);
    IdleResult one = Idle(1, idle_seconds);
    std::fprintf(stderr, "idle, 64 instances, %d s...\n", idle_seconds);
    IdleResult many = Idle(64, idle_seconds);
    std::printf("| idle waiting for a ring, 1 instance, %d s: CPU / wake-ups | %.3f s / %ld | 0 / 0 |\n", idle_seconds,
              one.cpu_s, one.wakeups);
  std::printf("| idle, 64 instances, %d s: CPU / wake-ups (all) | %.3f s / %ld | 0 / 0 |\n", idle_seconds, many.cpu_s,
              many.wakeups);
    std::printf("| resident memory per waiting instance | %.2f MiB | < 2 MiB |\n", static_cast<double>(many.rss_kb) / 1024);
  }
  if (want("memory")) {
    std::fprintf(stderr, "memory of a waiting instance and a whole call...\n");
    long waiting = WaitingRssKb();
    long peak = WholeCallPeakKb();
    std::printf("| resident memory of an instance waiting for a ring | %.2f MiB | < 2 MiB |\n",
                static_cast<double>(waiting) / 1024);
    std::printf("| peak resident memory of a whole call | %.2f MiB | < 2 MiB |\n", static_cast<double>(peak) / 1024);
    ServiceStandIns stand_ins;
    g_as_service = true;
    waiting = WaitingRssKb();
    peak = WholeCallPeakKb();
    g_as_service = false;
    std::printf("| the same as a service (journal stream, status reports, login records): waiting | %.2f MiB | < 2 MiB |\n",
                static_cast<double>(waiting) / 1024);
    std::printf("| the same as a service: peak of a whole call | %.2f MiB | < 2 MiB |\n", static_cast<double>(peak) / 1024);
  }
  if (want("throughput")) {
    std::fprintf(stderr, "throughput of a 1 MiB text...\n");
    Throughput tp = TextThroughput(15);
    std::printf("| 1 MiB welcome text: veldan / cat | %.1f / %.1f MB/s = %.2f | >= 0.90 |\n", tp.veldan_bps / 1e6,
                tp.cat_bps / 1e6, tp.veldan_bps / tp.cat_bps);
  }
  std::filesystem::remove_all(g_dir);
  return 0;
}
