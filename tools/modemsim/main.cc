// veldan-modemsim: a Hayes modem and a phone line, simulated on a pseudo-terminal.
//
// It makes a pseudo-terminal, points a symbolic link at its port, and plays the modem behind
// it. The call comes from a script (--script) or from a person over telnet (or plain TCP with
// --raw) on 127.0.0.1 (--listen, see call_listener.h).
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/modemsim/call_listener.h"
#include "tools/modemsim/caller_script.h"
#include "tools/modemsim/gadget_line.h"
#include "tools/modemsim/modem_simulator.h"

namespace {

// Turns the command line into one Options value, checks that it names exactly one way to play, and
// hands it to either the scripted run or the listening run. Both runs build the line first, give
// its descriptor to a ModemSimulator, attach the transcript and then drive everything from a
// single thread by polling. The simulator points back at the line object, so the line has to be
// created first and destroyed last. Setup and usage errors exit with 2, a failed script with 1,
// and a stop signal reaches the loops only through g_stop.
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
    "  --listen PORT      take calls by telnet on 127.0.0.1:PORT (0: a free port, printed at\n"
    "                     start): each connection rings the line, the answer connects it;\n"
    "                     the modem's hang-up ends it with \"NO CARRIER\", closing it drops\n"
    "                     the carrier, and a second caller gets \"BUSY\"\n"
    "                     (try: telnet 127.0.0.1 PORT)\n"
    "  --raw              with --listen: plain TCP instead of telnet (nc, socat)\n"
    "  --no-echo          the modem does not echo commands\n"
    "  --connect TEXT     the answer to ATA, and to ATD beyond the scripted answers\n"
    "                     (default \"CONNECT 33600\")\n"
    "  --dial-ms MS       how long a dial takes until its answer (default 500)\n"
    "  --silent           no answer to ATA at all\n"
    "  --caller-id NUMBER with --listen: send \"NMBR = NUMBER\" after the first ring\n"
    "  --guard MS         the escape guard time (default 1000)\n"
    "  --dtr N            what a DTR drop does, as AT&DN: 0 nothing, 2 hang up (default)\n"
    "  --screen FILE      with --script: write what the caller's screen showed to FILE at\n"
    "                     the end\n"
    "  --transcript FILE  write the modem dialog to FILE as it happens\n"
    "  -- COMMAND...      with --script: start COMMAND once the line is ready and exit with\n"
    "                     its exit status when it ends\n"
    "  --help             this text\n"
    "\n"
    "Script steps, one per line (# starts a comment; TEXT takes \\r \\n \\t \\xNN):\n"
    "  command TEXT | connected | ring | modem TEXT | answered [S] | expect TEXT |\n"
    "  type TEXT | send TEXT | lcp ID [plain] | pause MS | hangup | unplug | offline [S] | timeout S |\n"
    "  dialresult [TEXT] | dialled NUMBER\n"
    "  (modem: the modem sends TEXT, e.g. a caller-ID line; lcp: the caller's client sends\n"
    "  its first PPP frame, an LCP Configure-Request; dialresult: the answer to the next\n"
    "  ATD, e.g. BUSY, empty for none; dialled: wait until the modem dialled NUMBER)\n";

// The handler does nothing but set this flag, because little else is allowed inside a signal
// handler. The loops test it between polls and return normally, so destructors still run and the
// symbolic link is removed.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// An empty string means the option was not given. The pointers in command refer to argv itself,
// which lives as long as main does.
struct Options {
  std::string link, script, screen, transcript, gadget;
  int listen_port = -1;  // -1: no listening; 0: any free port
  int on_hook_ms = 3000;
  CallListenerOptions calls;
  ModemOptions modem;
  std::vector<char*> command;
};

// Returns false on an unknown option, a missing value or a forbidden combination, and may then
// leave *o partly filled. A repeated option overrides the earlier one.
bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the value and advances i, so the loop does not read it again as
    // an option. The value is not examined: "--link --raw" makes "--raw" the path.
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
      char* end = nullptr;
      long port = std::strtol(v.c_str(), &end, 10);
      // strtol alone would accept an empty text as 0, which here means any free port, hence the
      // test for empty. *end refuses trailing text such as "80x", and an overflowing number comes
      // back as a huge long that the range test refuses.
      if (v.empty() || *end || port < 0 || port > 65535) return false;
      o->listen_port = static_cast<int>(port);
    } else if (a == "--no-echo") {
      o->modem.echo = false;
    } else if (a == "--connect") {
      if (!value(&o->modem.connect_line)) return false;
    } else if (a == "--caller-id") {
      if (!value(&o->calls.caller_id)) return false;
    } else if (a == "--raw") {
      o->calls.telnet = false;
    } else if (a == "--silent") {
      // An empty connect line leaves ATA unanswered. A dial with no scripted answer falls back to
      // the same line, so it too waits until a byte from the DTE aborts it. Between --connect and
      // --silent, the later one wins.
      o->modem.connect_line.clear();
    } else if (a == "--dtr") {
      if (!value(&v)) return false;
      o->modem.dtr = std::atoi(v.c_str());
    } else if (a == "--dial-ms") {
      if (!value(&v)) return false;
      o->modem.dial_ms = std::atoi(v.c_str());
    } else if (a == "--guard") {
      if (!value(&v)) return false;
      o->modem.guard_ms = std::atoi(v.c_str());
    } else if (a == "--") {
      for (++i; i < argc; ++i) o->command.push_back(argv[i]);
    } else {
      return false;
    }
  }
  // execvp needs the closing null. It also makes command[0] valid to test when no command was
  // given.
  o->command.push_back(nullptr);
  if (!o->gadget.empty()) return o->link.empty() && !o->script.empty() && o->listen_port < 0;
  // Exactly one of script and listening: a script alone gives false != true and passes, while both
  // (false != false) or neither (true != true) fail.
  return !o->link.empty() && (o->script.empty() != (o->listen_port < 0));
}

// Events go to the transcript, one a line, as they happen.
std::function<void(const std::string&)> Transcribe(std::FILE* transcript) {
  // A null transcript gives an empty function, which the simulator tests for before each call.
  if (!transcript) return nullptr;
  return [transcript](const std::string& e) {
    std::fprintf(transcript, "%s\n", e.c_str());
    std::fflush(transcript);
  };
}

// Plays one call from the script and returns the process's exit status. A script failure gives 1
// whatever the command returned.
int RunScripted(const Options& o, std::FILE* transcript) {
  std::ifstream in(o.script);
  std::stringstream source;
  source << in.rdbuf();
  std::vector<ScriptStep> steps;
  std::string error;
  // This reflects whether the file opened. Reading through rdbuf() does not change the state of
  // in, so an empty file still counts as readable and reaches the parser as empty text.
  bool readable = static_cast<bool>(in);
  in.close();
  if (!readable || !ParseCallerScript(source.str(), &steps, &error)) {
    std::fprintf(stderr, "veldan-modemsim: %s: %s\n", o.script.c_str(), readable ? error.c_str() : "cannot read");
    return 2;
  }
  // Both are declared before sim because it keeps a reference to one or a raw pointer to the
  // other. Locals are destroyed in reverse order, so sim goes first.
  std::unique_ptr<ModemLink> line;
  std::unique_ptr<GadgetLine> gadget;
  int master = -1;
  if (o.gadget.empty()) {
    line = std::make_unique<ModemLink>(o.link);
    master = line->Renew();
  } else {
    gadget = std::make_unique<GadgetLine>(o.gadget, "/dev/kmsg");
    // Only a warning: the call can still be played, without DTR.
    if (!gadget->watching()) std::fprintf(stderr, "veldan-modemsim: cannot read DTR from /dev/kmsg: %s\n", std::strerror(errno));
    master = gadget->Open();
  }
  if (master < 0) {
    std::fprintf(stderr, "veldan-modemsim: cannot make the line: %s\n", std::strerror(errno));
    return 2;
  }
  // sim owns master from here on and closes it, so nothing else in this function may.
  ModemSimulator sim(master, o.modem);
  // Only the pseudo-terminal needs renewing after a dropped carrier. With a line control, the
  // simulator closes and reopens the same device instead.
  if (line) sim.renew_line = [&line] { return line->Renew(); };
  if (gadget) sim.UseLineControl(gadget.get(), o.on_hook_ms);
  sim.on_event = Transcribe(transcript);
  pid_t child = -1;
  if (o.command[0]) {
    // The fork comes after the line exists, so the command can open the port at once. _exit keeps
    // a failed child from flushing stdio buffers copied from the parent, and 127 is the shell's
    // status for a command that cannot be run.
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
      // The modem answers only while it is polled, so waiting without Poll would leave the command
      // talking to a dead line. Once the line is gone Poll returns false immediately, and the
      // sleep keeps the loop from spinning.
      if (!sim.Poll(20)) usleep(20000);
    }
    // w is still 0 when the time ran out or a stop signal came, so the command is running and must
    // be ended and reaped.
    if (w == 0) {
      kill(child, SIGTERM);
      waitpid(child, &status, 0);
      std::fprintf(stderr, "veldan-modemsim: %s did not end in time\n", o.command[0]);
      result = 1;
    } else if (ok) {
      // Follows the shell's convention: exit status 3 gives 3, death by signal 9 gives 128 + 9 =
      // 137.
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  if (!o.screen.empty()) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // function returns. It is written after a failed script too.
    std::ofstream(o.screen, std::ios::binary) << sim.caller_saw();
  }
  return result;
}

// Serves calls until a stop signal (0) or a failure (2).
int RunListening(const Options& o, std::FILE* transcript) {
  // The line is in place before the first call can connect.
  ModemLink line(o.link);
  int master = line.Renew();
  if (master < 0) {
    std::fprintf(stderr, "veldan-modemsim: cannot make the line: %s\n", std::strerror(errno));
    return 2;
  }
  int port = 0;
  // port receives the number to announce, which differs from the option when that was 0.
  int server = ListenOnLoopback(o.listen_port, &port);
  if (server < 0) {
    std::fprintf(stderr, "veldan-modemsim: cannot listen on 127.0.0.1:%d: %s\n", o.listen_port, std::strerror(errno));
    return 2;
  }
  ModemSimulator sim(master, o.modem);
  sim.renew_line = [&line] { return line.Renew(); };  // a dropped carrier takes the old line with it
  sim.on_event = Transcribe(transcript);
  CallListener calls(sim, server, o.calls);
  calls.on_event = Transcribe(transcript);
  std::printf("veldan-modemsim: line %s, calls on 127.0.0.1:%d\n", o.link.c_str(), port);
  // Standard output is fully buffered when it is a pipe, so without the flush a program waiting to
  // learn the port would not see this line.
  std::fflush(stdout);
  while (!g_stop) {
    if (!calls.Poll()) {
      std::fprintf(stderr, "veldan-modemsim: cannot make the line: %s\n", std::strerror(errno));
      return 2;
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
  // Writing to a connection the caller has closed then fails with an error instead of killing the
  // process and leaving the link behind.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  // "e" makes the file close-on-exec, so the started command does not inherit it.
  std::FILE* transcript = o.transcript.empty() ? nullptr : std::fopen(o.transcript.c_str(), "we");
  int r = o.listen_port >= 0 ? RunListening(o, transcript) : RunScripted(o, transcript);
  // Closing is left until here because the event functions hold this pointer. Their owners were
  // destroyed when the run returned.
  if (transcript) std::fclose(transcript);
  return r;
}
