// veldan-bench: latency, idle cost, memory, throughput and line turnaround of the real veldan
// binary over the simulated modem on pseudo-terminals, the turnaround and the echo at the login
// prompt beside mgetty's, and many lines on one host (--only lines: --lines simulators and
// veldan processes, each with its own files, rung at once, --rounds times). Timestamps
// are taken on the simulator's side with the monotonic clock; each figure is a median (or a
// ratio) of repeated measurements in one run.
//
//   veldan-bench VELDAN_BINARY [--idle-seconds N] [--samples N] [--only PART]
//                [--restart-ms MS] [--calls N] [--mgetty PATH] [--lines N] [--rounds N]
//                [--gadget DEVICE --port DEVICE [--on-hook MS]] [--veldan-defaults no]
//                [--trace yes] [--echo-pairs N] [--bare-cpu N]
//
// --only echo also times a process that does nothing but echo, beside veldan and the kernel's
// own echo; --bare-cpu N holds that process on CPU N (run the bench under taskset -c M with
// another M to see what a wake-up on another CPU costs any program that echoes for itself).
//
// With --gadget the turnaround runs on a real USB modem line instead (inside the lab's virtual
// machine, tests/lab/run-lab): the simulator holds the gadget side (/dev/ttyGS0), the programs
// open the host side (--port /dev/ttyACM0, cdc-acm), and --on-hook is how long the simulator's
// side stays closed after a hang-up (the carrier's drop).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/radius_support.h"
#include "tests/support/temp_dir.h"
#include "tools/modemsim/gadget_line.h"
#include "tools/modemsim/modem_simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
std::string g_veldan;
std::string g_dir;
// Run veldan as systemd would: its standard output is the journal's stream (JOURNAL_STREAM
// names it), a notify socket and a journal socket of our own take its reports, and it writes
// login records to files of ours.
bool g_as_service = false;
// A real line for the turnaround: the modem's side, the programs' port, the on-hook time.
std::string g_gadget;
std::string g_real_port;
int g_on_hook_ms = 1000;
// Every modem event of the turnaround, with its time, on the standard error.
bool g_trace = false;
// Keys typed at the login prompt of each turnaround call (pairs of a key and its erasure).
int g_echo_pairs = 60;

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

// env: variables set last, over the defaults below (a line's own files).
pid_t StartVeldan(const std::string& cfg, const std::vector<std::string>& extra = {},
                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    // VELDAN_BENCH_CONSOLE: a file that collects what every run of veldan prints.
    const char* console = getenv("VELDAN_BENCH_CONSOLE");
    if (console) {
      close(null);
      null = open(console, O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(null, STDERR_FILENO);
    }
    dup2(null, STDOUT_FILENO);
    closefrom(3);
    // Never the system's login records, journal or service manager.
    setenv("VELDAN_UTMP", "", 1);
    setenv("VELDAN_WTMP", "", 1);
    setenv("VELDAN_BTMP", "", 1);
    setenv("VELDAN_JOURNAL_SOCKET", "", 1);
    // Hang-up records of our own: a restarted run finds its predecessor's.
    setenv("VELDAN_RUN_DIR", (g_dir + "/run").c_str(), 1);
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
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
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

// CPU time a process has run so far, in microseconds (/proc/PID/schedstat, nanoseconds).
double RunTimeUs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = 0;
  in >> ns;
  return static_cast<double>(ns) / 1000.0;
}

// The CPU the process that only echoes is held on (-1: wherever the scheduler puts it).
int g_bare_cpu = -1;

struct EchoResult {
  std::vector<double> veldan, kernel;
  // The same keys apart: a key typed after a pause (as people type) and one typed the moment
  // the previous echo came back.
  std::vector<double> veldan_paused, veldan_at_once, kernel_paused, kernel_at_once;
  // A process that does nothing but echo: blocked in read(), it writes each byte back. The
  // least any program that echoes for itself can cost, process wake-up included.
  std::vector<double> bare, bare_paused, bare_at_once;
  // CPU time each echoing process spends per key.
  double veldan_cpu_us = 0, bare_cpu_us = 0;
};

// Splits keys timed in pairs (after a pause, then at once) into the two kinds.
void SplitPairs(const std::vector<double>& keys, std::vector<double>& paused, std::vector<double>& at_once) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] >= 0) (i % 2 == 0 ? paused : at_once).push_back(keys[i]);
  }
}

// Types keystrokes keys on master, in pairs: a character after a 2 ms pause, then its erasure
// the moment the echo is back (the line never fills up). Each echo's time goes to times;
// returns the CPU time the echoing process pid spent per key.
double TypeKeyPairs(int master, pid_t pid, int keystrokes, std::vector<double>* times) {
  double cpu_before = RunTimeUs(pid);
  for (int i = 0; i < keystrokes / 2; ++i) {
    times->push_back(EchoOnce(master, 'a', 'a'));
    times->push_back(EchoOnce(master, '\b', '\b'));
    usleep(2000);
  }
  return (RunTimeUs(pid) - cpu_before) / keystrokes;
}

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
    r.veldan_cpu_us = TypeKeyPairs(master, pid, keystrokes, &r.veldan);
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
  {
    int master, slave;
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    struct termios tio;
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    pid_t pid = fork();
    if (pid == 0) {
      close(master);
      if (g_bare_cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(g_bare_cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
      }
      for (char c; read(slave, &c, 1) == 1;) {
        if (write(slave, &c, 1) != 1) break;
      }
      _exit(0);
    }
    close(slave);
    r.bare_cpu_us = TypeKeyPairs(master, pid, keystrokes, &r.bare);
    close(master);
    kill(pid, SIGTERM);
    Reap(pid);
  }
  SplitPairs(r.bare, r.bare_paused, r.bare_at_once);
  std::erase(r.bare, -1.0);
  SplitPairs(r.veldan, r.veldan_paused, r.veldan_at_once);
  SplitPairs(r.kernel, r.kernel_paused, r.kernel_at_once);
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

// Whether the child pid has exited; it stays a zombie for Reap (waitpid() takes no WNOWAIT).
bool Exited(pid_t pid) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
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
  Pump(sim, 2000, [&] { return Exited(pid); });
  long kb = 0;
  Reap(pid, &kb);
  return kb;
}

// Resident memory of one instance waiting for a ring, with or without RADIUS: set.
long WaitingRssKbWith(const std::string& more) {
  ModemLink link(g_dir + "/modem-wait");
  ModemSimulator sim(link.Renew(), {});
  pid_t pid = StartVeldan(Write("wait.cfg", Config(link.link(), "RTIM: 60\n" + more)));
  Pump(sim, 10000, [&] { return sim.commands().find("ATZ") != std::string::npos; });
  Pump(sim, 500, [] { return false; });  // blocked waiting for the ring now
  long kb = ReadProc(pid).rss_kb;
  kill(pid, SIGTERM);
  Pump(sim, 3000, [&] { return Exited(pid); });
  Reap(pid);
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

bool DetailHasStop(const std::string& detail) { return detail.find("Acct-Status-Type = Stop") != std::string::npos; }

struct RadiusCallPeak {
  long veldan_kb = -1;   // veldan itself
  long largest_kb = -1;  // veldan or the helper it started, whichever was larger
  long auth_kb = -1;     // one Access-Request run of the helper alone
};

// Peak of one veldan-radius run with request on its standard input.
long HelperRunKb(const std::string& conf, const std::string& request) {
  std::string in = Write("helper-request", request);
  std::string helper = g_veldan.substr(0, g_veldan.rfind('/') + 1) + "veldan-radius";
  pid_t pid = fork();
  if (pid == 0) {
    int i = open(in.c_str(), O_RDONLY);
    int null = open("/dev/null", O_WRONLY);
    dup2(i, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    closefrom(3);
    execl(helper.c_str(), helper.c_str(), conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  long kb = -1;
  Reap(pid, &kb);
  return kb;
}

// A whole call of a caller whom a real FreeRADIUS admits, with accounting around the link
// program: the peaks of veldan and of the veldan-radius runs it makes.
RadiusCallPeak RadiusCallPeakKb() {
  RadiusCallPeak out;
  if (!FreeRadiusServer::Installed()) return out;
  TempDir dir;
  FreeRadiusServer server(dir);
  if (!server.Start()) return out;
  std::string radius = WriteRadcliConfig(dir, server.auth_port(), server.acct_port());
  out.auth_kb = HelperRunKb(radius, "request=auth\nUser-Name=carol\nUser-Password=radius-pw\nPort=/dev/null\n");
  ModemLink link(g_dir + "/modem-radius");
  ModemSimulator sim(link.Renew(), {});
  pid_t pid = StartVeldan(Write("radius.cfg", Config(link.link(), "RTIM: 60\nPPP: true\nRADIUS: " + radius + "\n")));
  Pump(sim, 10000, [&] { return sim.commands().find("ATZ") != std::string::npos; });
  Pump(sim, 300, [] { return false; });
  sim.Ring();
  Pump(sim, 5000, [&] { return sim.online(); });
  Pump(sim, 5000, [&] { return sim.caller_saw().find("Login: ") != std::string::npos; });
  sim.CallerSends("carol\r");
  Pump(sim, 5000, [&] { return sim.caller_saw().find("Password: ") != std::string::npos; });
  sim.CallerSends("radius-pw\r");
  Pump(sim, 20000, [&] { return sim.commands().find("ATH0") != std::string::npos; });
  // veldan's own peak, before it ends (the rusage of its end takes in its children too).
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) out.veldan_kb = std::stol(line.substr(6));
  }
  Pump(sim, 2000, [&] { return Exited(pid); });
  Reap(pid);
  struct rusage children;
  getrusage(RUSAGE_CHILDREN, &children);
  out.largest_kb = children.ru_maxrss;
  if (DetailHasStop(server.Detail())) return out;
  out.veldan_kb = out.largest_kb = -1;  // the call did not go as planned
  return out;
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

// ---- Line turnaround: veldan and mgetty under the same supervisor, over the same modem ----

// Restarts a program RestartSec after it ends, as the service manager does with the unit.
struct Supervisor {
  std::function<pid_t()> start;
  int restart_ms = 2000;
  pid_t pid = -1;
  int starts = 0;
  Clock::time_point started, next_start;

  void Tick() {
    int status;
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      next_start = Clock::now() + std::chrono::milliseconds(restart_ms);
    }
    if (pid < 0 && Clock::now() >= next_start) {
      pid = start();
      started = Clock::now();
      ++starts;
    }
  }
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    auto end = Clock::now() + std::chrono::seconds(5);
    int status;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > end) kill(pid, SIGKILL);
      usleep(10000);
    }
    pid = -1;
  }
};

struct TurnaroundFigures {
  std::vector<double> turnaround_s, connect_to_text_s;
  std::vector<double> echo_us;  // keys typed at the login prompt, over the modem
  long peak_kb = 0;  // the getty's own process (not the program it hands the line to)
  // The most of it that was its own (private pages: what another line on the host adds; the
  // rest is shared with every process that maps the same C library).
  long peak_private_kb = 0;
  std::string error;
};

// VmHWM of pid while it still runs the program named name, else 0.
long PeakKbWhileNamed(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long kb = 0;
  bool named = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Name:", 0) == 0) named = line.find(name) != std::string::npos;
    if (line.rfind("VmHWM:", 0) == 0) kb = std::stol(line.substr(6));
  }
  return named ? kb : 0;
}

// Private resident memory of pid (Private_Clean + Private_Dirty) while it still runs the
// program named name, else 0.
long PrivateKbWhileNamed(pid_t pid, const std::string& name) {
  if (PeakKbWhileNamed(pid, name) == 0) return 0;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  long kb = 0;
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
      kb += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return kb;
}

// Calls over one line: ring, answer, the first visible text, a login name, the session's end
// ("BYE" from the program that got the line), then the restart until the line is ready: the
// modem's last "OK" to the new process's initialisation, followed by silence.
// With lock_dir set, the getty waits for the ring only once it released the line's lock file
// there (mgetty first reads and drops whatever the modem still sends): that moment counts.
TurnaroundFigures MeasureTurnaround(const std::string& name, int calls, int restart_ms,
                                     const std::function<pid_t(const std::string& tty)>& start,
                                     const std::string& lock_dir = "") {
  TurnaroundFigures f;
  std::unique_ptr<ModemLink> link;
  std::unique_ptr<GadgetLine> gadget;
  std::unique_ptr<ModemSimulator> modem;
  std::string tty;  // the port under /dev, as mgetty takes it
  if (g_gadget.empty()) {
    link = std::make_unique<ModemLink>(g_dir + "/modem-" + name);
    modem = std::make_unique<ModemSimulator>(link->Renew(), ModemOptions{});
    modem->renew_line = [&link] { return link->Renew(); };
    char target[256] = {};
    if (readlink(link->link().c_str(), target, sizeof target - 1) <= 0) {
      f.error = "no line";
      return f;
    }
    tty = std::string(target).substr(5);  // "pts/N"
  } else {
    gadget = std::make_unique<GadgetLine>(g_gadget, "/dev/kmsg");
    int fd = gadget->Open();
    if (fd < 0 || !gadget->watching()) {
      f.error = "cannot hold " + g_gadget + " or read DTR from /dev/kmsg";
      if (fd >= 0) close(fd);
      return f;
    }
    modem = std::make_unique<ModemSimulator>(fd, ModemOptions{});
    modem->UseLineControl(gadget.get(), g_on_hook_ms);
    tty = g_real_port.substr(g_real_port.rfind('/') + 1);  // "ttyACM0"
  }
  ModemSimulator& sim = *modem;
  Clock::time_point last_ok, last_event = Clock::now(), connected;
  Clock::time_point traced_from = last_event;
  std::vector<std::string> transcript;  // the latest modem events, for a failure's message
  sim.on_event = [&](const std::string& e) {
    last_event = Clock::now();
    transcript.push_back(e);
    if (g_trace) {
      std::fprintf(stderr, "%s %8.3f %s\n", name.c_str(), std::chrono::duration<double>(last_event - traced_from).count(),
                   e.c_str());
    }
    if (transcript.size() > 12) transcript.erase(transcript.begin());
    if (e == "-> OK") last_ok = last_event;
    if (e.rfind("-> CONNECT", 0) == 0) connected = last_event;
  };
  Supervisor sup;
  sup.restart_ms = restart_ms;
  sup.start = [&] { return start(tty); };
  std::string lock = lock_dir.empty() ? "" : lock_dir + "/LCK.." + tty;
  std::replace(lock.begin() + static_cast<long>(lock.size() - tty.size()), lock.end(), '/', '_');
  bool locked = false;
  Clock::time_point unlocked;
  Clock::time_point sampled;
  std::string program = name == "mgetty" ? "mgetty" : "veldan";
  auto pump = [&](int ms, const std::function<bool()>& done) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done() && Clock::now() < end) {
      sim.Poll(2);
      sup.Tick();
      if (sup.pid > 0 && Clock::now() - sampled > std::chrono::milliseconds(10)) {
        f.peak_kb = std::max(f.peak_kb, PeakKbWhileNamed(sup.pid, program));
        f.peak_private_kb = std::max(f.peak_private_kb, PrivateKbWhileNamed(sup.pid, program));
        sampled = Clock::now();
      }
      if (!lock.empty()) {
        bool now_locked = access(lock.c_str(), F_OK) == 0;
        if (locked && !now_locked) unlocked = Clock::now();
        locked = now_locked;
      }
    }
    return done();
  };
  // Ready: an OK after the latest start (and the lock released), then 1.5 s without a word
  // from either side.
  auto ready = [&](int after_starts) -> Clock::time_point {
    bool ok = pump(30000, [&] {
      return sup.starts > after_starts && sup.pid > 0 && last_ok > sup.started &&
             (lock.empty() || unlocked > sup.started) && Clock::now() - last_event > std::chrono::milliseconds(1500);
    });
    if (!ok) return Clock::time_point();
    return lock.empty() ? last_ok : std::max(last_ok, unlocked);
  };
  sup.Tick();
  if (ready(0) == Clock::time_point()) f.error = name + " never got the modem ready";
  for (int i = 0; i < calls && f.error.empty(); ++i) {
    size_t seen = sim.caller_saw().size();
    connected = Clock::time_point();
    sim.Ring();
    if (!pump(8000, [&] { return sim.online(); })) {
      sim.Ring();
      if (!pump(8000, [&] { return sim.online(); })) {
        f.error = name + " did not answer";
        break;
      }
    }
    Clock::time_point text;
    pump(10000, [&] {
      const std::string& s = sim.caller_saw();
      for (size_t j = seen; j < s.size(); ++j) {
        if (std::isgraph(static_cast<unsigned char>(s[j]))) {
          text = Clock::now();
          return true;
        }
      }
      return false;
    });
    if (!pump(10000, [&] { return sim.caller_saw().find("ogin: ", seen) != std::string::npos; })) {
      f.error = name + ": no login prompt";
      break;
    }
    f.connect_to_text_s.push_back(std::chrono::duration<double>(text - connected).count());
    // The caller types at the prompt: a key and its erasure, each timed from its write on the
    // modem's side to the first byte of its echo (the simulator only relays while on line).
    for (int k = 0; k < g_echo_pairs && g_gadget.empty(); ++k) {
      f.echo_us.push_back(EchoOnce(sim.line_fd(), 'a', 'a'));
      f.echo_us.push_back(EchoOnce(sim.line_fd(), '\b', '\b'));
      usleep(2000);
      // The rest of an erasure ("\b \b") is read here, not counted in the next key's echo.
      for (char c; ;) {
        struct pollfd p = {sim.line_fd(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || read(sim.line_fd(), &c, 1) != 1) break;
      }
    }
    std::erase(f.echo_us, -1.0);
    sim.CallerSends("bob\r");
    // On a real line the modem may hear the hang-up (DTR) before it has read the last bytes
    // sent ahead of it, and then never reads them: the hang-up ends the call as well.
    int hangups = sim.hangups();
    if (!pump(10000, [&] {
          return sim.caller_saw().find("BYE", seen) != std::string::npos || sim.hangups() > hangups;
        })) {
      f.error = name + ": the session did not end";
      break;
    }
    Clock::time_point end = Clock::now();
    int starts = sup.starts;
    Clock::time_point back = ready(starts);
    if (back == Clock::time_point() || sim.online()) {
      f.error = name + ": the line did not come back";
      break;
    }
    f.turnaround_s.push_back(std::chrono::duration<double>(back - end).count());
  }
  sup.Stop();
  if (!f.error.empty()) {
    f.error += " after " + std::to_string(f.turnaround_s.size()) + " calls; modem:";
    for (const std::string& e : transcript) f.error += " [" + e + "]";
  }
  return f;
}

pid_t StartVeldanOn(const std::string& link, const std::string& more) {
  std::string helo = Write("turn-welcome.txt", "Welcome to the line.\r\n");
  std::string cfg = Write("turn-" + std::to_string(std::hash<std::string>()(more)) + ".cfg",
                          "PORT: " + link + "\nLOCK: none\nHELO: " + helo + "\nLIST: " + Write("users", "bob\n") +
                              "\nRTIM: 120\nPPP: printf 'BYE\\r\\n' >&%O\n" + more);
  return StartVeldan(cfg);
}

// mgetty reads /etc/mgetty and writes under /run and /var/log/mgetty: in a mount namespace of
// our own, temporary directories stand in for them. Needs root; false when that fails.
bool PrivateMgettyDirectories() {
  static int done = -1;  // once per run: -1 not tried, else the result
  if (done >= 0) return done == 1;
  done = 0;
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  for (const char* dir : {"/run", "/etc/mgetty", "/var/log/mgetty"}) {
    std::string temp = g_dir + "/mgetty" + dir;
    std::filesystem::create_directories(temp);
    std::filesystem::create_directories(dir);
    if (mount(temp.c_str(), dir, nullptr, MS_BIND, nullptr) != 0) return false;
  }
  std::filesystem::create_directories("/run/lock");
  chmod("/run/lock", 01777);
  std::string session = Write("mgetty-session", "#!/bin/sh\nprintf 'BYE\\r\\n'\n");
  chmod(session.c_str(), 0755);
  std::string login = "/etc/mgetty/login.config";
  std::ofstream(login) << "* - - " << session << " @\n";
  chmod(login.c_str(), 0600);
  std::ofstream("/etc/mgetty/mgetty.config")
      << "debug 0\ndata-only yes\nrings 1\nissue-file " << Write("mgetty-issue", "Welcome to the line.\n")
      << "\nlogin-conf-file " << login << "\n";
  done = 1;
  return true;
}

void TurnaroundTable(int calls, int restart_ms, const std::string& mgetty, bool with_defaults) {
  struct Row {
    std::string name;
    TurnaroundFigures f;
  };
  std::vector<Row> rows;
  std::fprintf(stderr, "turnaround, veldan with HANGUP: dtr, PULSE: 500, SETTLE: 100 (%d calls)...\n", calls);
  rows.push_back({"veldan, HANGUP: dtr, PULSE: 500, SETTLE: 100",
                  MeasureTurnaround("fast", calls, restart_ms, [](const std::string& tty) {
                    (void)tty;
                    return StartVeldanOn(g_real_port.empty() ? g_dir + "/modem-fast" : g_real_port,
                                         "HANGUP: dtr\nPULSE: 500\nSETTLE: 100\n");
                  })});
  if (with_defaults) std::fprintf(stderr, "turnaround, veldan with the defaults (%d calls)...\n", calls);
  if (with_defaults) rows.push_back({"veldan, defaults (escape, 5000 ms pulse, 1000 ms settle)",
                  MeasureTurnaround("defaults", calls, restart_ms,
                                    [](const std::string&) {
                                      return StartVeldanOn(g_real_port.empty() ? g_dir + "/modem-defaults" : g_real_port, "");
                                    })});
  std::string mgetty_note;
  if (access(mgetty.c_str(), X_OK) != 0) {
    mgetty_note = "mgetty not installed";
  } else if (!PrivateMgettyDirectories()) {
    mgetty_note = "mgetty needs root for its private directories";
  } else {
    std::fprintf(stderr, "turnaround, mgetty (%d calls)...\n", calls);
    rows.push_back({"mgetty 1.2.1 (data-only)", MeasureTurnaround("mgetty", calls, restart_ms, [&](const std::string& tty) {
                      pid_t pid = fork();
                      if (pid == 0) {
                        int null = open("/dev/null", O_RDWR);
                        dup2(null, STDIN_FILENO);
                        dup2(null, STDOUT_FILENO);
                        dup2(null, STDERR_FILENO);
                        closefrom(3);
                        execl(mgetty.c_str(), "mgetty", tty.c_str(), static_cast<char*>(nullptr));
                        _exit(127);
                      }
                      return pid;
                    }, "/run/lock")});
  }
  double base_turn = 0, base_text = 0;
  long base_peak = 0, base_private = 0;
  double base_echo = 0, base_echo_p99 = 0;
  std::string line = g_gadget.empty() ? "" : ", on " + g_real_port + " (on hook " + std::to_string(g_on_hook_ms) + " ms)";
  for (const Row& r : rows) {
    if (r.name.rfind("mgetty", 0) == 0 && !r.f.turnaround_s.empty()) {
      base_turn = Percentile(r.f.turnaround_s, 0.5);
      base_text = Percentile(r.f.connect_to_text_s, 0.5);
      base_peak = r.f.peak_kb;
      base_private = r.f.peak_private_kb;
      if (!r.f.echo_us.empty()) {
        base_echo = Percentile(r.f.echo_us, 0.5);
        base_echo_p99 = Percentile(r.f.echo_us, 0.99);
      }
    }
  }
  for (const Row& r : rows) {
    if (!r.f.error.empty()) std::printf("| turnaround: %s | failed: %s | |\n", r.name.c_str(), r.f.error.c_str());
    if (r.f.turnaround_s.empty()) continue;
    double turn = Percentile(r.f.turnaround_s, 0.5);
    double text = Percentile(r.f.connect_to_text_s, 0.5);
    bool fast = r.name.find("dtr") != std::string::npos;
    std::string turn_ratio, text_ratio;
    if (base_turn > 0 && r.name.rfind("mgetty", 0) != 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, " = %.2f of mgetty's", turn / base_turn);
      turn_ratio = buf;
      std::snprintf(buf, sizeof buf, " = %.2f of mgetty's", text / base_text);
      text_ratio = buf;
    }
    std::printf("| end of call to line ready, RestartSec %.1f s%s: %s (median of %zu, %.2f-%.2f) | %.2f s%s | %s |\n",
                restart_ms / 1000.0, line.c_str(), r.name.c_str(), r.f.turnaround_s.size(),
                Percentile(r.f.turnaround_s, 0), Percentile(r.f.turnaround_s, 1), turn, turn_ratio.c_str(),
                fast ? "<= 0.45 of mgetty's" : "");
    std::string peak_ratio;
    if (base_peak > 0 && r.name.rfind("mgetty", 0) != 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, " = %.2f of mgetty's", static_cast<double>(r.f.peak_kb) / static_cast<double>(base_peak));
      peak_ratio = buf;
    }
    std::printf("| peak resident memory of the whole call (the getty's own process): %s | %.2f MiB%s | %s |\n",
                r.name.c_str(), static_cast<double>(r.f.peak_kb) / 1024, peak_ratio.c_str(),
                fast ? "<= mgetty's" : "");
    std::string private_ratio;
    if (base_private > 0 && r.name.rfind("mgetty", 0) != 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, " = %.2f of mgetty's",
                    static_cast<double>(r.f.peak_private_kb) / static_cast<double>(base_private));
      private_ratio = buf;
    }
    std::printf("| the most private memory of the call (pages no other process maps; with one line running, its own code counts here): %s | %.2f MiB%s | |\n",
                r.name.c_str(), static_cast<double>(r.f.peak_private_kb) / 1024, private_ratio.c_str());
    std::printf("| CONNECT to first text%s: %s (median of %zu, %.3f-%.3f) | %.3f s%s | %s |\n", line.c_str(),
                r.name.c_str(), r.f.connect_to_text_s.size(), Percentile(r.f.connect_to_text_s, 0),
                Percentile(r.f.connect_to_text_s, 1), text, text_ratio.c_str(), fast ? "<= 0.25 of mgetty's" : "");
    if (!r.f.echo_us.empty()) {
      double med = Percentile(r.f.echo_us, 0.5), p99 = Percentile(r.f.echo_us, 0.99);
      std::string echo_ratio;
      if (base_echo > 0 && r.name.rfind("mgetty", 0) != 0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, " = %.2f / %.2f of mgetty's", med / base_echo, p99 / base_echo_p99);
        echo_ratio = buf;
      }
      std::printf("| echo at the login prompt over the modem (%zu keys): %s: median / p99 / max | %.0f / %.0f / %.0f us%s | %s |\n",
                  r.f.echo_us.size(), r.name.c_str(), med, p99, Percentile(r.f.echo_us, 1), echo_ratio.c_str(),
                  fast ? "p99 <= mgetty's" : "");
    }
  }
  if (!mgetty_note.empty()) {
    std::printf("| mgetty | not measured: %s; figures reported earlier: 3.5 s turnaround, 0.86 s to text | |\n",
                mgetty_note.c_str());
  }
}


// ---- Many lines on one host: a simulator and a veldan per line, every line rung at once ----

// Proportional set size in kB (shared pages divided among their sharers) from
// /proc/PID/smaps_rollup, or -1 where the kernel has none.
long PssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// One line of the host, in its own folder: configuration, lock folder, log, login records
// (utmp, wtmp, btmp) and hang-up records. Every line shares the host's state folder.
struct HostLine {
  std::string dir;
  std::unique_ptr<ModemLink> link;
  std::unique_ptr<ModemSimulator> sim;
  pid_t pid = -1;
  Clock::time_point rang, answered;
  bool saw_login = false;
  int exit_code = -1;
};

struct LinesRound {
  int lines = 0;
  int answered = 0;  // calls whose RING got its ATA
  int served = 0;    // calls taken through the login to the hang-up, the run ending with 0
  std::vector<double> ring_to_ata_us;
  long rss_kb = 0;   // the sum over every waiting veldan
  long pss_kb = 0;   // likewise; -1 without smaps_rollup
  double load = 0;   // the host's one-minute load average at the ring
  Clock::time_point first_ring, last_ring;
};

// Starts a veldan on each of lines simulated modems, in base/lineN: each with its own lock
// folder, log, login records and run folder, all sharing the state folder (the lockout).
// config_tail: the configuration after PORT, LOCK and FILE.
std::vector<HostLine> StartHostLines(const std::string& base, const std::string& state, int lines,
                                     const std::string& config_tail) {
  std::vector<HostLine> host(static_cast<size_t>(lines));
  for (int i = 0; i < lines; ++i) {
    HostLine& l = host[static_cast<size_t>(i)];
    l.dir = base + "/line" + std::to_string(i);
    std::filesystem::create_directories(l.dir + "/lock");
    std::filesystem::create_directories(l.dir + "/run");
    for (const char* f : {"/utmp", "/wtmp", "/btmp"}) std::ofstream(l.dir + f);
    l.link = std::make_unique<ModemLink>(l.dir + "/modem");
    l.sim = std::make_unique<ModemSimulator>(l.link->Renew(), ModemOptions{});
    std::ofstream(l.dir + "/veldan.cfg") << "PORT: " << l.link->link() << "\nLOCK: " << l.dir << "/lock\nFILE: "
                                         << l.dir << "/veldan.log\n" << config_tail;
    l.pid = StartVeldan(l.dir + "/veldan.cfg", {},
                        {{"VELDAN_UTMP", l.dir + "/utmp"},
                         {"VELDAN_WTMP", l.dir + "/wtmp"},
                         {"VELDAN_BTMP", l.dir + "/btmp"},
                         {"VELDAN_RUN_DIR", l.dir + "/run"},
                         {"VELDAN_STATE_DIR", state}});
  }
  return host;
}

// Starts a veldan on each of lines simulated modems, waits until every one waits for a ring,
// takes their memory, then rings every line at once and takes each call through the login to
// the hang-up. Each line's simulator runs in its own thread, blocked in poll(), so that each
// ATA is timestamped when it arrives; the threads are released together for the ring.
LinesRound ManyLines(int lines, int round) {
  LinesRound r;
  r.lines = lines;
  std::string base = g_dir + "/lines" + std::to_string(round);
  std::filesystem::create_directories(base + "/state");
  std::string users = Write("lines-users", "bob\n");
  std::vector<HostLine> host = StartHostLines(
      base, base + "/state", lines,
      "LOGS: %E\nINCL: BRNOLSQPIJMZEX\nHELO:\nLIST: " + users + "\nRTIM: 300\nATIM: 20\nLTIM: 60\n");
  std::latch waiting(lines);
  std::latch go(1);
  std::vector<std::thread> threads;
  for (HostLine& l : host) {
    threads.emplace_back([&l, &waiting, &go] {
      ModemSimulator& sim = *l.sim;
      Pump(sim, 60000, [&] { return sim.commands().find("ATZ") != std::string::npos; });
      Pump(sim, 1000, [] { return false; });  // veldan is now blocked waiting for the ring
      waiting.count_down();
      go.wait();
      sim.on_event = [&](const std::string& e) {
        if (e == "<- ATA" && l.answered == Clock::time_point()) l.answered = Clock::now();
      };
      l.rang = Clock::now();
      sim.Ring();
      Pump(sim, 30000, [&] { return sim.online(); });
      Pump(sim, 30000, [&] { return sim.caller_saw().find("Login: ") != std::string::npos; });
      l.saw_login = sim.caller_saw().find("Login: ") != std::string::npos;
      if (l.saw_login) sim.CallerSends("bob\r");
      Pump(sim, 60000, [&] { return Exited(l.pid); });
      sim.on_event = nullptr;
    });
  }
  waiting.wait();
  for (HostLine& l : host) {
    r.rss_kb += ReadProc(l.pid).rss_kb;
    long pss = PssKb(l.pid);
    r.pss_kb = pss < 0 || r.pss_kb < 0 ? -1 : r.pss_kb + pss;
  }
  r.load = LoadAverage();
  go.count_down();
  for (std::thread& t : threads) t.join();
  for (HostLine& l : host) {
    if (!Exited(l.pid)) kill(l.pid, SIGTERM);
    l.exit_code = Reap(l.pid);
    if (l.answered != Clock::time_point()) {
      ++r.answered;
      r.ring_to_ata_us.push_back(Us(l.answered - l.rang));
    }
    // Served: through the login, ended with 0, its own log ending the call, its own login
    // records written, its own lock folder left empty.
    std::ifstream log_file(l.dir + "/veldan.log");
    std::string log((std::istreambuf_iterator<char>(log_file)), {});
    bool own_files = log.find("VELDAN ENDED.") != std::string::npos &&
                     std::filesystem::file_size(l.dir + "/wtmp") > 0 &&
                     std::filesystem::is_empty(l.dir + "/lock");
    if (l.saw_login && l.exit_code == 0 && own_files) {
      ++r.served;
    } else {
      std::fprintf(stderr, "line %s: exit %d, login %s, own files %s\n", l.dir.c_str(), l.exit_code,
                   l.saw_login ? "seen" : "not seen", own_files ? "as expected" : "not as expected");
    }
    if (r.first_ring == Clock::time_point() || l.rang < r.first_ring) r.first_ring = l.rang;
    r.last_ring = std::max(r.last_ring, l.rang);
  }
  host.clear();  // the simulators close their masters before the next round
  return r;
}

// One caller number failing its password on `lines` lines at the same moment: the lines share
// the host's lockout state (LOCKOUT: with a limit above `lines`, so that no call is refused on
// the way), each caller types a wrong password at once, and every failure must be counted
// exactly once in the state file ("lockout" in VELDAN_STATE_DIR: one failure a line, "<time>
// N <number>" and "<time> L <name>"). Returns the row's text, and whether the count was right.
std::string LockoutAcrossLines(int lines, bool* right) {
  *right = false;
  const std::string number = "5550100";
  std::string base = g_dir + "/lockout";
  std::string state = base + "/state";
  std::filesystem::create_directories(state);
  std::string users = Write("lockout-users", "ann,secret\n");
  std::vector<HostLine> host =
      StartHostLines(base, state, lines,
                     "LOGS: %N %E\nINCL: BRNOLSQPIJMZEX\nHELO:\nLIST: " + users +
                         "\nRTIM: 300\nATIM: 20\nLTIM: 60\nPTIM: 60\nLOCKOUT: " + std::to_string(lines + 1) + " 900\n");
  std::latch waiting(lines);
  std::latch go(1);
  std::latch at_password(lines);
  std::vector<std::thread> threads;
  for (HostLine& l : host) {
    threads.emplace_back([&l, &waiting, &go, &at_password, &number] {
      ModemSimulator& sim = *l.sim;
      auto saw = [&](const char* text) { return sim.caller_saw().find(text) != std::string::npos; };
      Pump(sim, 60000, [&] { return sim.commands().find("ATZ") != std::string::npos; });
      Pump(sim, 1000, [] { return false; });
      waiting.count_down();
      go.wait();
      sim.Says("\r\nNMBR = " + number + "\r\n");  // caller ID before the ring that is answered
      sim.Ring();
      Pump(sim, 30000, [&] { return saw("Login: "); });
      if (saw("Login: ")) sim.CallerSends("ann\r");
      Pump(sim, 30000, [&] { return saw("Password: "); });
      l.saw_login = saw("Password: ");
      // Every line types its wrong password at the same moment.
      at_password.count_down();
      at_password.wait();
      if (l.saw_login) sim.CallerSends("wrong\r");
      Pump(sim, 60000, [&] { return Exited(l.pid); });
    });
  }
  waiting.wait();
  go.count_down();
  for (std::thread& t : threads) t.join();
  int prompted = 0;
  for (HostLine& l : host) {
    if (!Exited(l.pid)) kill(l.pid, SIGTERM);
    l.exit_code = Reap(l.pid);
    prompted += l.saw_login ? 1 : 0;
  }
  host.clear();
  std::ifstream file(state + "/lockout");
  if (!file) return "not run: no lockout state was written (this veldan does not know LOCKOUT:)";
  int by_number = 0, by_name = 0;
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string at, kind, key;
    if (!(fields >> at >> kind >> key) || at[0] == '#') continue;
    by_number += kind == "N" && key == number ? 1 : 0;
    by_name += kind == "L" && key == "ann" ? 1 : 0;
  }
  *right = prompted == lines && by_number == lines && by_name == lines;
  return std::to_string(lines) + " lines, " + std::to_string(prompted) + " wrong passwords typed at once: counted " +
         std::to_string(by_number) + " for the number, " + std::to_string(by_name) + " for the name" +
         (*right ? " (each once)" : " (WRONG)");
}

// Returns true when every call of every round was answered and served.
bool LinesTable(int lines, int rounds) {
  bool all_served = true;
  std::vector<double> medians, p99s, rss_mib, pss_mib, loads;
  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "%d lines rung at once, round %d of %d...\n", lines, round + 1, rounds);
    LinesRound r = ManyLines(lines, round);
    double median = Percentile(r.ring_to_ata_us, 0.5), p99 = Percentile(r.ring_to_ata_us, 0.99);
    double max = r.ring_to_ata_us.empty() ? 0 : *std::max_element(r.ring_to_ata_us.begin(), r.ring_to_ata_us.end());
    all_served = all_served && r.answered == lines && r.served == lines;
    std::printf("| %d lines rung at once, round %d (load %.2f; first to last ring %.0f us): answered / served | %d / %d | "
                "%d / %d |\n",
                lines, round + 1, r.load, Us(r.last_ring - r.first_ring), r.answered, r.served, lines, lines);
    std::printf("| round %d: RING to ATA across the lines: median / p99 / max | %.0f / %.0f / %.0f us | |\n", round + 1,
                median, p99, max);
    char pss[32] = "(no smaps_rollup)";
    if (r.pss_kb >= 0) std::snprintf(pss, sizeof pss, "%.2f", static_cast<double>(r.pss_kb) / 1024);
    std::printf("| round %d: memory of the %d waiting veldan processes: RSS sum / PSS sum | %.2f / %s MiB | |\n",
                round + 1, lines, static_cast<double>(r.rss_kb) / 1024, pss);
    medians.push_back(median);
    p99s.push_back(p99);
    rss_mib.push_back(static_cast<double>(r.rss_kb) / 1024);
    pss_mib.push_back(static_cast<double>(r.pss_kb) / 1024);
    loads.push_back(r.load);
  }
  auto spread = [](const std::vector<double>& v, const char* format) {
    char text[128];
    std::snprintf(text, sizeof text, format, Percentile(v, 0.5), Percentile(v, 0), Percentile(v, 1));
    return std::string(text);
  };
  std::printf("| %d lines, median of %d rounds (range): RING to ATA median | %s | |\n", lines, rounds,
              spread(medians, "%.0f us (%.0f-%.0f)").c_str());
  std::printf("| %d lines, median of %d rounds (range): RING to ATA p99 | %s | |\n", lines, rounds,
              spread(p99s, "%.0f us (%.0f-%.0f)").c_str());
  std::printf("| %d lines, median of %d rounds (range): RSS sum / PSS sum | %s / %s | |\n", lines, rounds,
              spread(rss_mib, "%.2f MiB (%.2f-%.2f)").c_str(), spread(pss_mib, "%.2f MiB (%.2f-%.2f)").c_str());
  std::printf("| load average at the rings (range) | %s | |\n", spread(loads, "%.2f (%.2f-%.2f)").c_str());
  std::fprintf(stderr, "one caller failing on %d lines at once...\n", std::min(lines, 8));
  bool counted_right = false;
  std::string lockout = LockoutAcrossLines(std::min(lines, 8), &counted_right);
  std::printf("| one caller failing on several lines at once: each failure counted once | %s | each once |\n",
              lockout.c_str());
  // A veldan without LOCKOUT: writes no state; that is no failure of these lines.
  return all_served && (counted_right || lockout.rfind("not run", 0) == 0);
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
  int restart_ms = 2000;
  int calls = 3;
  int lines = 32;
  int rounds = 3;
  std::string mgetty = "/usr/sbin/mgetty";
  std::string only;
  bool with_defaults = true;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--idle-seconds") idle_seconds = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--samples") samples = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
    if (std::string(argv[i]) == "--restart-ms") restart_ms = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--calls") calls = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--lines") lines = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--mgetty") mgetty = argv[i + 1];
    if (std::string(argv[i]) == "--gadget") g_gadget = argv[i + 1];
    if (std::string(argv[i]) == "--port") g_real_port = argv[i + 1];
    if (std::string(argv[i]) == "--veldan-defaults") with_defaults = std::string(argv[i + 1]) != "no";
    if (std::string(argv[i]) == "--trace") g_trace = std::string(argv[i + 1]) == "yes";
    if (std::string(argv[i]) == "--on-hook") g_on_hook_ms = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--echo-pairs") g_echo_pairs = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--bare-cpu") g_bare_cpu = std::atoi(argv[i + 1]);
  }
  if (g_gadget.empty() != g_real_port.empty()) {
    std::fprintf(stderr, "veldan-bench: --gadget and --port go together\n");
    return 2;
  }
  // --only takes one part or several, separated by commas ("echo,turnaround").
  auto want = [&](const char* part) {
    return only.empty() || ("," + only + ",").find("," + std::string(part) + ",") != std::string::npos;
  };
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
  std::printf("| echo median / floor | %.2f | <= 1.2 |\n", echo_med / floor_med);
    double bare_med = Percentile(echo.bare, 0.5);
    std::printf("| a process that only echoes (read, write): median | %.0f us = %.2f of the floor | |\n", bare_med,
                bare_med / floor_med);
    std::printf("| echo median / the process that only echoes | %.2f | |\n", echo_med / bare_med);
    std::printf("| CPU time per key: veldan / the process that only echoes | %.1f / %.1f us | |\n", echo.veldan_cpu_us,
                echo.bare_cpu_us);
    auto kinds = [](const char* kind, const std::vector<double>& v, const std::vector<double>& b,
                    const std::vector<double>& k) {
      double mv = Percentile(v, 0.5), mb = Percentile(b, 0.5), mk = Percentile(k, 0.5);
      std::printf("| echo median, %s: veldan / only echoes / floor | %.0f / %.0f / %.0f us = %.2f / %.2f of the floor | |\n",
                  kind, mv, mb, mk, mv / mk, mb / mk);
    };
    kinds("a key after a pause", echo.veldan_paused, echo.bare_paused, echo.kernel_paused);
    kinds("a key the moment the last echo came", echo.veldan_at_once, echo.bare_at_once, echo.kernel_at_once);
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
    std::fprintf(stderr, "memory with RADIUS...\n");
    long plain = WaitingRssKbWith("");
    TempDir radius_dir;
    long with_radius = WaitingRssKbWith("RADIUS: " + WriteRadcliConfig(radius_dir, 1812, 1813) + "\n");
    std::printf("| resident memory waiting, without / with RADIUS: | %.2f / %.2f MiB | < 2 MiB |\n",
                static_cast<double>(plain) / 1024, static_cast<double>(with_radius) / 1024);
    RadiusCallPeak radius = RadiusCallPeakKb();
    if (radius.veldan_kb < 0 && FreeRadiusServer::Installed()) radius = RadiusCallPeakKb();  // a busy machine: once more
    if (radius.veldan_kb < 0) {
      std::printf("| peak of a whole RADIUS call | (freeradius not installed or the call failed) | |\n");
    } else {
      std::printf("| peak of a whole RADIUS call: veldan / an Access-Request run of veldan-radius / its largest run (the start-up check, which loads radcli) | %.2f / %.2f / %.2f MiB | veldan < 2 MiB |\n",
                  static_cast<double>(radius.veldan_kb) / 1024, static_cast<double>(radius.auth_kb) / 1024,
                  static_cast<double>(radius.largest_kb) / 1024);
    }
  }
  if (want("throughput")) {
    std::fprintf(stderr, "throughput of a 1 MiB text...\n");
    Throughput tp = TextThroughput(15);
    std::printf("| 1 MiB welcome text: veldan / cat | %.1f / %.1f MB/s = %.2f | >= 0.95 |\n", tp.veldan_bps / 1e6,
                tp.cat_bps / 1e6, tp.veldan_bps / tp.cat_bps);
  }
  if (want("turnaround")) TurnaroundTable(calls, restart_ms, mgetty, with_defaults);
  bool lines_served = !want("lines") || LinesTable(lines, rounds);
  std::filesystem::remove_all(g_dir);
  return lines_served ? 0 : 1;
}
