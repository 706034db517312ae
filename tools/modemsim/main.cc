// veldan-modemsim: a Hayes modem and a phone line, simulated on a pseudo-terminal.
//
// It makes a pseudo-terminal, points a symbolic link at its port, and plays the modem behind
// it. The call comes from a script (--script) or from a person over TCP on 127.0.0.1
// (--listen): every connection rings the line, the answer connects it, the person's keys
// reach the port, and closing the connection drops the carrier.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/modemsim/caller_script.h"
#include "tools/modemsim/gadget_line.h"
#include "tools/modemsim/modem_simulator.h"

namespace {

const char kUsage[] =
    "Usage: veldan-modemsim --link PATH [options] [-- COMMAND [ARGS...]]\n"
    "       veldan-modemsim --gadget DEVICE --script FILE [options] [-- COMMAND [ARGS...]]\n"
    "\n"
    "Simulates a Hayes modem on a pseudo-terminal and makes PATH a symbolic link to its port,\n"
    "so that PORT: PATH in a veldan configuration reaches it.\n"
    "\n"
    "  --link PATH        the link to create (replaced if it exists, removed at the end)\n"
    "  --gadget DEVICE    play the modem on a real line instead: the gadget side of a USB\n"
    "                     modem line (/dev/ttyGS0); open is carrier up, closed is carrier\n"
    "                     down, DTR comes from the kernel log (usb_f_acm's debug output)\n"
    "  --on-hook MS       with --gadget: how long the side stays closed after a hang-up\n"
    "                     (at least; longer while DTR is low; default 3000)\n"
    "  --script FILE      play one call from a caller script (see below)\n"
    "  --listen PORT      take calls over TCP on 127.0.0.1:PORT: each connection rings the\n"
    "                     line, the answer connects it, closing it drops the carrier\n"
    "                     (try: telnet 127.0.0.1 PORT)\n"
    "  --no-echo          the modem does not echo commands\n"
    "  --connect TEXT     the answer to ATA (default \"CONNECT 33600\")\n"
    "  --silent           no answer to ATA at all\n"
    "  --caller-id NUMBER with --listen: send \"NMBR = NUMBER\" after the first ring\n"
    "  --guard MS         the escape guard time (default 1000)\n"
    "  --dtr N            what a DTR drop does, as AT&DN: 0 nothing, 2 hang up (default)\n"
    "  --screen FILE      write what the caller's screen showed to FILE at the end\n"
    "  --transcript FILE  write the modem dialog to FILE as it happens\n"
    "  -- COMMAND...      with --script: start COMMAND once the line is ready and exit with\n"
    "                     its exit status when it ends\n"
    "  --help             this text\n"
    "\n"
    "Script steps, one per line (# starts a comment; TEXT takes \\r \\n \\t \\xNN):\n"
    "  command TEXT | connected | ring | modem TEXT | answered [S] | expect TEXT |\n"
    "  type TEXT | send TEXT | lcp ID [plain] | pause MS | hangup | unplug | offline [S] | timeout S\n"
    "  (modem: the modem sends TEXT, e.g. a caller-ID line; lcp: the caller's client sends\n"
    "  its first PPP frame, an LCP Configure-Request)\n";

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct Options {
  std::string link, script, screen, transcript, caller_id, gadget;
  int listen_port = 0;
  int on_hook_ms = 3000;
  ModemOptions modem;
  std::vector<char*> command;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--link") {
      if (!value(&o->link)) return false;
    } else if (a == "--gadget") {
      if (!value(&o->gadget)) return false;
    } else if (a == "--on-hook") {
      if (!value(&v)) return false;
      o->on_hook_ms = std::atoi(v.c_str());
    } else if (a == "--script") {
      if (!value(&o->script)) return false;
    } else if (a == "--screen") {
      if (!value(&o->screen)) return false;
    } else if (a == "--transcript") {
      if (!value(&o->transcript)) return false;
    } else if (a == "--listen") {
      if (!value(&v)) return false;
      o->listen_port = std::atoi(v.c_str());
    } else if (a == "--no-echo") {
      o->modem.echo = false;
    } else if (a == "--connect") {
      if (!value(&o->modem.connect_line)) return false;
    } else if (a == "--caller-id") {
      if (!value(&o->caller_id)) return false;
    } else if (a == "--silent") {
      o->modem.connect_line.clear();
    } else if (a == "--dtr") {
      if (!value(&v)) return false;
      o->modem.dtr = std::atoi(v.c_str());
    } else if (a == "--guard") {
      if (!value(&v)) return false;
      o->modem.guard_ms = std::atoi(v.c_str());
    } else if (a == "--") {
      for (++i; i < argc; ++i) o->command.push_back(argv[i]);
    } else {
      return false;
    }
  }
  o->command.push_back(nullptr);
  if (!o->gadget.empty()) return o->link.empty() && !o->script.empty() && o->listen_port == 0;
  return !o->link.empty() && (o->script.empty() != (o->listen_port == 0));
}

void Attach(ModemSimulator& sim, std::FILE* transcript) {
  if (!transcript) return;
  sim.on_event = [transcript](const std::string& e) {
    std::fprintf(transcript, "%s\n", e.c_str());
    std::fflush(transcript);
  };
}

int RunScripted(const Options& o, std::FILE* transcript) {
  std::ifstream in(o.script);
  std::stringstream source;
  source << in.rdbuf();
  std::vector<ScriptStep> steps;
  std::string error;
  bool readable = static_cast<bool>(in);
  in.close();
  if (!readable || !ParseCallerScript(source.str(), &steps, &error)) {
    std::fprintf(stderr, "veldan-modemsim: %s: %s\n", o.script.c_str(), readable ? error.c_str() : "cannot read");
    return 2;
  }
  std::unique_ptr<ModemLink> line;
  std::unique_ptr<GadgetLine> gadget;
  int master = -1;
  if (o.gadget.empty()) {
    line = std::make_unique<ModemLink>(o.link);
    master = line->Renew();
  } else {
    gadget = std::make_unique<GadgetLine>(o.gadget, "/dev/kmsg");
    if (!gadget->watching()) std::fprintf(stderr, "veldan-modemsim: cannot read DTR from /dev/kmsg: %s\n", std::strerror(errno));
    master = gadget->Open();
  }
  if (master < 0) {
    std::fprintf(stderr, "veldan-modemsim: cannot make the line: %s\n", std::strerror(errno));
    return 2;
  }
  ModemSimulator sim(master, o.modem);
  if (line) sim.renew_line = [&line] { return line->Renew(); };
  if (gadget) sim.UseLineControl(gadget.get(), o.on_hook_ms);
  Attach(sim, transcript);
  pid_t child = -1;
  if (o.command[0]) {
    child = fork();
    if (child == 0) {
      execvp(o.command[0], o.command.data());
      std::fprintf(stderr, "veldan-modemsim: cannot run %s: %s\n", o.command[0], std::strerror(errno));
      _exit(127);
    }
  }
  bool ok = RunCallerScript(sim, steps, &error);
  if (!ok) std::fprintf(stderr, "veldan-modemsim: %s\n", error.c_str());
  int status = 0;
  int result = ok ? 0 : 1;
  if (child > 0) {
    // The line keeps running until the program ends (two minutes at the most).
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    pid_t w = 0;
    while ((w = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end && !g_stop) {
      if (!sim.Poll(20)) usleep(20000);
    }
    if (w == 0) {
      kill(child, SIGTERM);
      waitpid(child, &status, 0);
      std::fprintf(stderr, "veldan-modemsim: %s did not end in time\n", o.command[0]);
      result = 1;
    } else if (ok) {
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  if (!o.screen.empty()) {
    std::ofstream(o.screen, std::ios::binary) << sim.caller_saw();
  }
  return result;
}

int RunListening(const Options& o, std::FILE* transcript) {
  // The line is in place before the first call can connect.
  ModemLink line(o.link);
  int master = line.Renew();
  if (master < 0) return 2;
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(o.listen_port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, never another address
  if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(server, 1) != 0) {
    std::fprintf(stderr, "veldan-modemsim: cannot listen on 127.0.0.1:%d: %s\n", o.listen_port, std::strerror(errno));
    return 2;
  }
  std::printf("veldan-modemsim: line %s, calls on 127.0.0.1:%d\n", o.link.c_str(), o.listen_port);
  std::fflush(stdout);
  while (!g_stop) {
    ModemSimulator sim(master, o.modem);
    Attach(sim, transcript);
    int caller = -1;
    while (caller < 0 && !g_stop) {
      struct pollfd p = {server, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) caller = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
      sim.Poll(0);  // keep answering the program's commands while no one calls
    }
    if (caller < 0) break;
    sim.on_caller_data = [caller](const char* data, size_t n) { (void)!write(caller, data, n); };
    auto next_ring = std::chrono::steady_clock::now();
    int rings = 0;
    bool caller_gone = false;
    bool last_cr = false;
    while (!g_stop && sim.line_open()) {
      if (!sim.online() && !caller_gone && std::chrono::steady_clock::now() >= next_ring &&
          sim.commands().find("ATA") == std::string::npos) {
        sim.Ring();
        // Caller ID comes between the first and the second ring, as on an analogue line.
        if (++rings == 1 && !o.caller_id.empty()) sim.Says("\r\nNMBR = " + o.caller_id + "\r\n");
        next_ring = std::chrono::steady_clock::now() + std::chrono::seconds(6);
      }
      // On line until the program hangs up: then the call is over for the caller too.
      if (sim.commands().find("ATH") != std::string::npos && !sim.online()) break;
      struct pollfd p = {caller, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        char buf[512];
        ssize_t n = read(caller, buf, sizeof buf);
        if (n <= 0) {
          caller_gone = true;
          sim.DropCarrier();
          break;
        }
        std::string keys;
        for (ssize_t i = 0; i < n; ++i) {
          // Telnet ends a line with CR NUL or CR LF; the NUL is not a key.
          if (!(last_cr && buf[i] == '\0')) keys += buf[i];
          last_cr = buf[i] == '\r';
        }
        sim.CallerSends(keys);
      }
      sim.Poll(10);
    }
    close(caller);
    if (!sim.line_open()) {
      master = line.Renew();  // a dropped carrier takes the old line with it
      if (master < 0) return 2;
    } else {
      master = dup(master);  // the simulator closes its descriptor; keep the line
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  std::FILE* transcript = o.transcript.empty() ? nullptr : std::fopen(o.transcript.c_str(), "we");
  int r = o.listen_port ? RunListening(o, transcript) : RunScripted(o, transcript);
  if (transcript) std::fclose(transcript);
  return r;
}
