// The real veldan binary over a simulated modem on a pseudo-terminal.
//
// Each run gets its own pseudo-terminal and temporary directory: never a real serial device.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/modemsim/modem_simulator.h"

struct E2eResult {
  int exit_code = -1;
  std::string console;     // veldan's standard output
  std::string caller_saw;  // the caller's screen
  std::string commands;    // modem commands received, one per line
  std::string dialled;     // numbers the modem dialled, one per line
  std::string log;         // the log file
  std::string script_error;  // empty when the whole script ran
  int dtr_hangups = 0;     // calls the modem hung up because DTR dropped
  double seconds = 0;
  double seconds_after_signal = 0;  // from the signal to veldan's end
  double seconds_to_console = -1;   // from the script's end until the console showed E2eCall::console_text
  std::string errors;     // veldan's standard error (and its link programs')
  std::string leftovers;  // processes that outlived veldan by seconds and were killed
};

struct E2eCall {
  std::string config;  // configuration lines; PORT, FILE, INCL and LOGS are added
  std::string script;  // the caller script (see tools/modemsim/caller_script.h)
  std::vector<std::string> args;  // after the configuration file, e.g. {"-o"}
  ModemOptions modem;
  std::string port;  // overrides PORT when not empty
  std::function<void(const std::string& device)> on_port;  // the device behind the link, before veldan starts
  std::function<void(int pid)> on_started;  // called with veldan's pid once it runs
  int signal = 0;  // sent to veldan once the script has run
  std::string console_text;  // timed from the script's end (seconds_to_console)
  // Environment variables for veldan, NAME and value.
  std::vector<std::pair<std::string, std::string>> env;
  // JOURNAL_STREAM names veldan's standard output, as when systemd connects it to the journal.
  bool journal_stream = false;
};

// Every veldan that the end-to-end tests start (also those started without RunE2eCall) writes
// no login records and talks to no journal or service manager of the system's unless a test
// names one, and keeps no hang-up records: the test binary sets VELDAN_UTMP, VELDAN_WTMP,
// VELDAN_JOURNAL_SOCKET and VELDAN_RUN_DIR empty and
// removes NOTIFY_SOCKET and JOURNAL_STREAM from its own environment at start.
//
// The test binary is also a child subreaper: whatever veldan's link programs leave behind
// becomes its child, and RunE2eCall ends such leftovers (see EndLeftovers), so that no process
// outlives its test and holds the test's output open.

// Reaps every child of the test binary but those in keep (what the test itself runs beside the
// call, such as a server); those still running after grace_ms get SIGKILL. Returns the killed
// ones as "PID NAME" lines.
std::string EndLeftovers(int grace_ms, const std::vector<pid_t>& keep = {});

// Runs one call in dir; the port is the link dir/modem, the lock directory dir. The log is dir/veldan.log with every event, "%L %E" per line.
E2eResult RunE2eCall(const TempDir& dir, const E2eCall& call);

// The names of the lock files (LCK..*) in dir, joined with " ".
std::string LockFiles(const TempDir& dir);

// The lock file's name for the device behind a link: "LCK..pts_3" for /dev/pts/3.
std::string LockNameBehind(const std::string& link);

// Everything about a run, for a failing assertion's message.
std::string Describe(const E2eResult& r);

// The log's lines joined with "|".
std::string LogLines(const std::string& log);
