#include "main/caller_phase.h"

#include <stdlib.h>
#include <string.h>
#include <string>

#include "admission/login_prompts.h"
#include "admission/radius_client.h"
#include "admission/user_list.h"
#include "log/event_log.h"
#include "main/call_back.h"
#include "main/call_sequence.h"
#include "platform/console.h"
#include "platform/failure_reason.h"
#include "platform/login_records.h"
#include "platform/platform_calls.h"
#include "platform/service_notify.h"
#include "serial/caller_io.h"
#include "serial/port_lock.h"
#include "serial/serial_port.h"
#include "settings/caller_number.h"
#include "settings/line_reader.h"
#include "settings/settings.h"
#include "templates/template.h"

namespace {

void HandLockToProgram(long pid) { PassLockTo(pid); }

// The lock is ours again once the program has ended; a live process that took it meanwhile
// keeps it (we still hang up on our open port, and leave its lock alone).
void TakeLockBackFromProgram() {
  long holder = 0;
  if (TakeLockBack(&holder) != -1) return;
  if (holder > 0) {
    ConsolePrint("\r\nVELDAN: The lock is now held by process %ld.\r\n", holder);
  } else {
    PrintFailureReason();  // what sits at the lock's name now
  }
}

// The longest grace: with the accounting Stop's ten seconds after it, a stop ends within
// the unit's TimeoutStopSec (see dist/veldan@.service.in).
constexpr int32_t kMaxGraceSeconds = 10;

// How long the program has after SIGTERM on a stop, in milliseconds: GRACE seconds, from 1
// to 10 (pppd runs its ip-down scripts and says goodbye to the peer in that time).
int StopGraceMs() {
  int32_t seconds = g_settings.GRACE;
  if (seconds < 1) seconds = 1;
  if (seconds > kMaxGraceSeconds) seconds = kMaxGraceSeconds;
  return seconds * 1000;
}

}  // namespace

int RunLinkProgram(const char* tmpl) {
  const char* expanded = ExpandTemplate(tmpl, TemplatePurpose::CommandLine);
  if (!expanded) return -1;
  // Our own copy: logging an event (a failed accounting report) expands its line into the
  // same buffer, and the shell must get the command line, never a log line.
  std::string command(expanded);
  // The command line may hold the caller's password (%S): no copy of it stays behind.
  explicit_bzero(LineBuffer, sizeof LineBuffer);
  // The caller's number for the program, empty when none came; never one left over from our
  // own environment.
  setenv("VELDAN_CALLER", g_settings.CallerNumber ? g_settings.CallerNumber->c_str() : "", 1);
  // With RADIUS the session is reported right before and after (nothing is sent without it).
  RadiusAccountingStart();
  if (StopRequested()) {
    // A stop while the Start was waited for: the program is not started only to be
    // signalled at once. The Start may well have reached a server, so the Stop closes the
    // session there; a Stop for a Start that never arrived does no harm.
    RadiusAccountingStop("Admin-Reset");
    explicit_bzero(command.data(), command.size());
    return -1;
  }
  // From now on a carrier drop hangs the line up and signals the program. A carrier that is
  // already gone would signal nothing, and the program could wait on a dead line for good:
  // so the carrier is checked once the watch is on, right before the start.
  g_platform.WatchCarrier(ComHandle, true);
  int r = kCallerGone;
  if (CarrierPresent()) {
    // While it runs we only wait: the port, and its lock, are the program's.
    r = g_platform.RunCommand(command.c_str(), ComHandle, HandLockToProgram, StopGraceMs());
    // The lock first: from the program's end on it names a process that is gone, and a
    // dial-out program would take it as stale while we still use the port.
    TakeLockBackFromProgram();
    RadiusAccountingStop(TerminateCause(r));
  } else {
    RadiusAccountingStop("Lost-Carrier");
  }
  g_platform.WatchCarrier(ComHandle, false);
  explicit_bzero(command.data(), command.size());
  return r;
}

namespace {

// The name the login records show for a caller who started PPP at once, as other getty
// programs write it.
constexpr char kAutoPppUser[] = "/AutoPPP/";

// The link program is about to get the line: the login records and the service status say
// who has it (the login name, or who), and through which program.
void LineInUse(const char* program, const char* who = nullptr) {
  const char* name = who ? who : SettingText(g_settings.LoginName);
  std::string host = CallerNumber();
  if (host.empty() && g_settings.CallerSpeed) host = *g_settings.CallerSpeed + " bit/s";
  RecordLineInUse(name ? name : "", host.c_str());
  NotifyStatus("%s on %s", name ? name : "", program);
}

// One link program, from the moment it gets the line until its end event.
struct LinkStep {
  const char* program;        // "PPP", "BBS", "APPP": for the console and the status
  const SettingString& tmpl;  // its command line
  const char* who;            // the name the login records show; nullptr: the login name
  const char* gone_text;      // the event text when the caller was gone before the start
  const char* failed_text;    // the event text when the program returned nonzero
  const char* ended_text;     // the end event's text and letter
  char ended_letter;
  int code;  // the exit code of a failure
};

// Runs the step's program. Returns 0 after its end event, or the run's exit code when the
// program could not run or failed (the run is then over).
int RunLinkStep(const LinkStep& step) {
  Settings& s = g_settings;
  LineInUse(step.program, step.who);
  int r = RunLinkProgram(step.tmpl->c_str());
  if (StopRequested()) return StopRun();
  if (r == kCallerGone) {
    ConsolePrint("\r\nVELDAN: No carrier, %s not started!\r\n", step.program);
    s.EventMessage = step.gone_text;
    return AbortSession(step.code);
  }
  if (r != 0) {
    ConsolePrint("\r\nVELDAN: Spawning %s returned nonzero!\r\n", step.program);
    s.EventMessage = step.failed_text;
    return AbortSession(step.code);
  }
  LogEventWith(step.ended_text, step.ended_letter);
  return 0;
}

// A caller whose dial-up client started PPP at "Login:": the line goes to APPP, which
// authenticates the caller itself; there is no name to look up and no password to ask.
int RunAutoPpp() {
  Settings& s = g_settings;
  ConsolePrint("\r\nVELDAN: The caller started PPP.\r\n");
  LogEventWith("STARTING AUTOPPP LINK.", 'I');
  return RunLinkStep({"APPP", s.APPP, kAutoPppUser, "NO CARRIER, APPP NOT STARTED!",
                      "SPAWNING APPP DID NOT RETURN 0!", "ENDED AUTOPPP LINK.", 'J', 20});
}

// The password step, with the RADIUS server when by_radius, else with the caller's entry in
// the local list. Returns 0 when the caller passed, else the run's exit code (19, or 24 on a
// stop).
int CheckCallerPassword(bool by_radius) {
  Settings& s = g_settings;
  int r = by_radius ? CheckRadiusCaller() : s.UserPassword ? CheckPassword() : 0;
  if (StopRequested()) return StopRun();
  if (r == kRadiusNoAnswer) {
    s.EventMessage = "NO ANSWER FROM RADIUS SERVER!";
    return AbortSession(19);
  }
  if (r != 0) {
    ConsolePrint("\r\nVELDAN: Failure or bad password!\r\n");
    LogEventWith("BAD/NO PASSWORD!", 'Q');
    return AbortSession(19);
  }
  return 0;
}

}  // namespace

int RunCallerPhase() {
  Settings& s = g_settings;
  // After each step: a signal that asked us to stop ends the run at once.
  ClearFailureReason();
  int r = SendHeloFile();
  if (StopRequested()) return StopRun();
  if (r != 0) {
    ConsolePrint("\r\nVELDAN: Error displaying HELO: %s\r\n", ShownText(s.HELO));
    PrintFailureReason();
    s.EventMessage = "ERROR SENDING HELO!";
    return AbortSession(16);
  }
  r = GetLoginCode();
  if (StopRequested()) return StopRun();
  if (r != 0) {
    ConsolePrint("\r\nVELDAN: Failure to get login code!\r\n");
    LogEventWith("FAILURE TO GET LOGIN!", 'O');
    return AbortSession(17);
  }
  if (s.PppAtLogin) return RunAutoPpp();
  LogEventWith("LOGIN.", 'L');
  ClearFailureReason();
  r = LookUpUser();
  if (StopRequested()) return StopRun();
  if (r != 0) {
    ConsolePrint("\r\nVELDAN: Error reading user list: %s\r\n", ShownText(s.LIST));
    PrintFailureReason();
    s.EventMessage = "ERROR READING USER LIST!";
    return AbortSession(18);
  }
  // A name the local list does not hold is checked with the RADIUS server when there is one;
  // local entries come first, so a local account works while the server is down. Decided
  // once: the server's accept makes the caller a listed (PPP) one, and the check after a
  // call-back must still be the server's.
  const bool by_radius = !s.UserListed && s.RADIUS;
  r = CheckCallerPassword(by_radius);
  if (r != 0) return r;
  LogEventWith("PASSWORD.", 'P');
  r = CallBack(by_radius);
  if (r != kNoCallBack) {
    if (r != 0) return r;
    // Whoever answers the call-back proves again that they are the caller.
    r = CheckCallerPassword(by_radius);
    if (r != 0) return r;
    LogEventWith("PASSWORD.", 'P');
  }
  if (s.UserListed) {
    if (s.PPP) {
      LogEventWith("STARTING PPP LINK.", 'I');
      return RunLinkStep({"PPP", s.PPP, nullptr, "NO CARRIER, PPP NOT STARTED!",
                          "SPAWNING PPP DID NOT RETURN 0!", "ENDED PPP LINK.", 'J', 20});
    }
  } else if (s.BBS) {
    LogEventWith("STARTING BBS LINK.", 'M');
    ClearFailureReason();
    r = SendPostFile();
    if (StopRequested()) return StopRun();
    if (r != 0) {
      ConsolePrint("\r\nVELDAN: Error displaying POST: %s\r\n", ShownText(s.POST));
      PrintFailureReason();
      s.EventMessage = "ERROR SENDING POST!";
      return AbortSession(21);
    }
    return RunLinkStep({"BBS", s.BBS, nullptr, "NO CARRIER, BBS NOT STARTED!",
                        "SPAWNING BBS DID NOT RETURN 0!", "ENDED BBS LINK.", 'Z', 22});
  }
  return 0;
}
