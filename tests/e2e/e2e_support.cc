/*
 * Runs the program under test as a child process against a simulated modem and gathers what it
 * left behind. A static object first prepares the test process's environment, which forked
 * children inherit. RunE2eCall then writes a configuration, forks, plays the caller script from
 * the parent while the child has the port, waits with a time limit, and reads the output files
 * once leftover processes are gone. The remaining functions turn lock files, logs and results into
 * plain strings that tests can compare.
 */
#include "tests/e2e/e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "tools/modemsim/caller_script.h"

namespace {

// The constructor of the one global object does the work during static initialization, so a test
// needs no setup call. Values in E2eCall::env are set after the fork and override these in the
// child only.
struct QuietEnvironment {
  QuietEnvironment() {
    for (const char* name : {"VELDAN_UTMP", "VELDAN_WTMP", "VELDAN_JOURNAL_SOCKET", "VELDAN_RUN_DIR"}) setenv(name, "", 1);
    unsetenv("NOTIFY_SOCKET");
    unsetenv("JOURNAL_STREAM");
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
} quiet_environment;

// A file that cannot be opened, such as that of a process already gone, gives an empty string.
std::string ReadProcFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pids of our children, running or not yet reaped, but those in keep.
std::vector<pid_t> Children(const std::vector<pid_t>& keep = {}) {
  std::vector<pid_t> pids;
  // The kernel keeps this list per thread, and the thread whose id equals getpid() is the main
  // one: children forked from another thread are not in it.
  std::istringstream list(ReadProcFile("/proc/self/task/" + std::to_string(getpid()) + "/children"));
  for (pid_t pid; list >> pid;) {
    if (std::find(keep.begin(), keep.end(), pid) == keep.end()) pids.push_back(pid);
  }
  return pids;
}

}  // namespace

std::string EndLeftovers(int grace_ms, const std::vector<pid_t>& keep) {
  std::string killed;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  // The list is read afresh on every pass, because orphans can be handed to this process while it
  // waits. The loop ends only when no child outside keep is left, so a killed one is still reaped
  // on a later pass.
  for (std::vector<pid_t> pids; !(pids = Children(keep)).empty(); usleep(20000)) {
    bool late = std::chrono::steady_clock::now() >= deadline;
    for (pid_t pid : pids) {
      // Zero means still running; other results mean that the child was reaped here or cannot be
      // waited for. Before the deadline a running child is left alone.
      if (waitpid(pid, nullptr, WNOHANG) != 0 || !late) continue;
      std::string name = ReadProcFile("/proc/" + std::to_string(pid) + "/cmdline");
      // The arguments in cmdline end in NUL bytes; as spaces they make "sleep 300" searchable. The
      // name is read before the kill, since a dead process has no command line left.
      std::replace(name.begin(), name.end(), '\0', ' ');
      kill(pid, SIGKILL);
      killed += std::to_string(pid) + " " + name + "\n";
    }
  }
  return killed;
}

E2eResult RunE2eCall(const TempDir& dir, const E2eCall& call) {
  E2eResult result;
  ModemLink line(dir.Path("modem"));
  int master = line.Renew();
  if (master < 0) {
    result.script_error = "no pseudo-terminal";
    return result;
  }
  std::string cfg = dir.Write("veldan.cfg", "PORT: " + (call.port.empty() ? line.link() : call.port) + "\n" +
                                                "LOCK: " + dir.path() + "\n" +
                                                "FILE: " + dir.Path("veldan.log") + "\n" +
                                                "INCL: BRNOLSQPIJMZEX\nLOGS: %L %E\n" + call.config);
  // The link has to exist by now for its device to be resolved, and the child must not have
  // started, so that a test can plant a lock file first.
  if (call.on_port) call.on_port(LockNameBehind(line.link()));
  std::vector<ScriptStep> steps;
  // A script that does not parse returns here, before the fork, so there is no child to clean up.
  if (!ParseCallerScript(call.script, &steps, &result.script_error)) return result;

  // What the test already runs beside the call (a server) is not the call's to end.
  const std::vector<pid_t> before = Children();
  // The modem watches the port before veldan can open it.
  std::optional<ModemSimulator> sim_holder(std::in_place, master, call.modem);
  auto start = std::chrono::steady_clock::now();
  std::string console_path = dir.Path("console.txt");
  std::string errors_path = dir.Path("errors.txt");
  pid_t child = fork();
  if (child == 0) {
    int out = open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    close(out);
    // Not the test's own standard error: a process left behind must not hold its output open.
    int err = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, STDERR_FILENO);
    close(err);
    for (const auto& [name, value] : call.env) setenv(name.c_str(), value.c_str(), 1);
    if (call.journal_stream) {
      struct stat st;
      fstat(STDOUT_FILENO, &st);
      // The form is device:inode in decimal, for example "12:3456", taken from the console file
      // now open as standard output.
      setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
    }
    closefrom(3);  // veldan starts with the standard descriptors only, as under a service manager
    std::vector<std::string> args = {VELDAN_BINARY, cfg};
    args.insert(args.end(), call.args.begin(), call.args.end());
    std::vector<char*> argv;
    // The pointers refer into args, which must not change or go out of scope before execv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(VELDAN_BINARY, argv.data());
    // Leaves without running the exit handlers or flushing the stdio buffers copied from the test
    // process.
    _exit(127);
  }
  {
    ModemSimulator& sim = *sim_holder;
    sim.renew_line = [&line] { return line.Renew(); };
    if (call.on_started) call.on_started(child);
    // A failed script does not end the run: the child is still signalled if asked, waited for and
    // described.
    if (!RunCallerScript(sim, steps, &result.script_error) && result.script_error.empty()) {
      result.script_error = "failed";
    }
    // Taken even when no signal is sent, since seconds_to_console counts from here too.
    auto signalled = std::chrono::steady_clock::now();
    if (call.signal) kill(child, call.signal);
    // Keep the modem answering until veldan ends (a minute and a half at the most).
    int status = 0;
    pid_t w = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while ((w = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
      if (!sim.Poll(20)) usleep(20000);
      if (!call.console_text.empty() && result.seconds_to_console < 0 &&
          dir.Read("console.txt").find(call.console_text) != std::string::npos) {
        result.seconds_to_console =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
      }
    }
    if (w == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      result.script_error += " (veldan did not end)";
    }
    result.seconds_after_signal = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    // Death by signal is reported as in a shell: the SIGKILL after the time limit gives 128 + 9 =
    // 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.caller_saw = sim.caller_saw();
    result.commands = sim.commands();
    for (const std::string& n : sim.dialled()) result.dialled += n + "\n";
    result.dtr_hangups = sim.dtr_hangups();
  }
  sim_holder.reset();
  // Measured before EndLeftovers, so its grace period of up to five seconds does not count.
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A link program's descendant may end a little after veldan; one that lingers is killed.
  result.leftovers = EndLeftovers(5000, before);
  if (!result.leftovers.empty()) std::fprintf(stderr, "killed, left behind by the call:\n%s", result.leftovers.c_str());
  result.console = dir.Read("console.txt");
  result.errors = dir.Read("errors.txt");
  result.log = dir.Read("veldan.log");
  return result;
}

std::string LockFiles(const TempDir& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, "LCK..", 5) == 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  // readdir gives no particular order; sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

std::string LockNameBehind(const std::string& link) {
  char* device = realpath(link.c_str(), nullptr);
  if (!device) return "";
  std::string name = device;
  free(device);
  // "/dev/pts/3" becomes "pts/3" and then "pts_3". A dangling link has already returned an empty
  // name.
  if (name.compare(0, 5, "/dev/") == 0) name.erase(0, 5);
  std::replace(name.begin(), name.end(), '/', '_');
  return "LCK.." + name;
}

std::string LogLines(const std::string& log) {
  std::string out;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    if (!out.empty()) out += "|";
    out += log.substr(at, end - at);
    // Skips the CR LF. After a last line without one, at passes the end of the log and the loop
    // stops.
    at = end + 2;
  }
  return out;
}

std::string Describe(const E2eResult& r) {
  return "exit " + std::to_string(r.exit_code) + "\nconsole:\n" + r.console + "\ncaller saw:\n" + r.caller_saw +
         "\ncommands:\n" + r.commands + "\ndialled:\n" + r.dialled + "\nlog:\n" + r.log + "\nstandard error:\n" + r.errors +
         "\nleft behind and killed:\n" + r.leftovers + "\nscript: " + r.script_error;
}
