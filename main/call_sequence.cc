#include "main/call_sequence.h"

#include <string>

#include "admission/lockout.h"
#include "admission/number_list.h"
#include "log/event_log.h"
#include "main/caller_phase.h"
#include "main/failure_pause.h"
#include "platform/console.h"
#include "platform/failure_reason.h"
#include "platform/login_records.h"
#include "platform/platform_calls.h"
#include "platform/service_notify.h"
#include "serial/hangup_record.h"
#include "serial/modem_dialog.h"
#include "serial/serial_port.h"
#include "settings/settings.h"

int StopRequested() { return g_platform.StopSignal() != 0 ? 1 : 0; }

int StopRun() {
  NotifyService("STOPPING=1\nSTATUS=stopping");
  ConsolePrint("\r\nVELDAN: Stopped by signal %d.\r\n", g_platform.StopSignal());
  if (ComHandle >= 0) {
    // No time for the escape's guard times: dropping DTR makes the modem hang up.
    g_platform.SetDtr(ComHandle, false);
    CloseComPort();
  }
  LogEventWith("VELDAN STOPPED BY SIGNAL!", 'X');
  CloseLog();
  return kStoppedExitCode;
}

int AbortSession(int code) {
  if (StopRequested()) return StopRun();
  NotifyStatus("hanging up");
  RecoverComPort();
  HangupTheModem();
  if (StopRequested()) return StopRun();
  CloseComPort();
  ConsolePrint("Returning Error Code %i\r\n", code);
  LogEvent('X');
  CloseLog();
  return code;
}

namespace {

// The line is ready for a caller: the service manager's start-up is over (READY=1, status),
// and the login records show the line waiting for a login.
void LineReady(const char* status) {
  NotifyReady(status);
  RecordLineWaiting(ComDevicePath());
}

// "caller on line at 33600 bit/s", or without the speed when it is unknown.
std::string CallerOnLineStatus() {
  const char* speed = SettingText(g_settings.CallerSpeed);
  return speed ? std::string("caller on line at ") + speed + " bit/s" : "caller on line";
}

// The port or the modem failed while the line waited for a call (a read failed, the port
// hung up, the modem sent a line longer than a line holds): that is no "no caller". No call
// was answered, so there is nothing to hang up, and a port that failed could not take a
// hang-up anyway: the port is closed and its lock removed, and the run ends with its own code
// (see failure_pause.h). Returns that code.
int WaitFailed() {
  ConsolePrint("\r\nVELDAN: Port or modem failed while waiting for a call!\r\n");
  PrintFailureReason();
  g_settings.EventMessage = "PORT OR MODEM FAILED WHILE WAITING FOR A CALL!";
  CloseComPort();
  ConsolePrint("Returning Error Code %i\r\n", kWaitFailedExitCode);
  LogEvent('X');
  CloseLog();
  return kWaitFailedExitCode;
}

// Looks the caller's number up in the DENY list, the lockout state and the ALLOW list. Returns 1 when the call is
// refused: it has then rung out unanswered (or the wait for its end failed: -2, see
// WaitForRingsToStop). A number denied or locked out is refused whatever ALLOW says. A DENY list
// that cannot be read is reported and passed: alone, it must not lock every caller out. An
// ALLOW list that cannot be read is reported and the call refused: the operator set it so
// that no one else gets through, and a list that went missing must not open the line.
int RefuseCall() {
  ClearFailureReason();
  int denied = MatchNumberList(g_settings.DENY);
  if (denied < 0) {
    ConsolePrint("\r\nVELDAN: Error reading deny list: %s\r\n", ShownText(g_settings.DENY));
    PrintFailureReason();
    LogEventWith("ERROR READING DENY LIST!", 'X');
    denied = 0;
  }
  // A number locked out by its failed logins is refused as a listed one is.
  if (denied == 0 && CallerNumberLockedOut()) {
    ConsolePrint("\r\nVELDAN: %s is locked out after failed logins.\r\n",
                 g_settings.CallerNumber ? g_settings.CallerNumber->c_str() : "A caller without caller ID");
    denied = 1;
  }
  if (denied == 0 && g_settings.ALLOW) {
    int allowed = MatchNumberList(g_settings.ALLOW);
    if (allowed < 0) {
      ConsolePrint("\r\nVELDAN: Error reading allow list: %s\r\n", ShownText(g_settings.ALLOW));
      PrintFailureReason();
      LogEventWith("ERROR READING ALLOW LIST!", 'X');
    }
    denied = allowed == 1 ? 0 : 1;
  }
  if (denied == 0) return 0;
  const char* from = g_settings.CallerNumber ? g_settings.CallerNumber->c_str() : "a caller without caller ID";
  ConsolePrint("\r\nVELDAN: Refusing the call from %s.\r\n", from);
  NotifyStatus("refusing the call from %s", from);
  // However the wait ends, the call stays unanswered; a port that failed meanwhile ends the run.
  return WaitForRingsToStop() == -2 ? -2 : 1;
}

int CallSteps() {
  ClearFailureReason();
  if (OpenLog() != 0) {
    // Without a log file the run goes on unlogged, but not unnoticed.
    ConsolePrint("\r\nVELDAN: Error opening log file; going on without a log!\r\n");
    PrintFailureReason();
  }
  LogEventWith("VELDAN STARTED.", 'B');
  ClearFailureReason();
  if (OpenComPort() != 0) {
    // A stop that ended the wait on another's lock is no port error, and whatever reason
    // was noted meanwhile tells nothing about it.
    if (StopRequested()) {
      ClearFailureReason();
      return StopRun();
    }
    ConsolePrint("\r\nVELDAN: Error opening com port: %s\r\n", ShownText(g_settings.PORT));
    PrintFailureReason();
    LogEventWith("ERROR OPENING COM PORT!", 'X');
    return 13;
  }
  if (!g_settings.CallerOnLine) {
    ClearFailureReason();
    int r = InitModem();
    if (StopRequested()) return StopRun();
    if (r != 0) {
      ConsolePrint("\r\nVELDAN: Error initializing modem!\r\n");
      PrintFailureReason();
      g_settings.EventMessage = "ERROR INITIALIZING MODEM!";
      return AbortSession(14);
    }
    LineReady("waiting for a call");
    ClearFailureReason();
    r = WaitForCall();
    if (StopRequested()) return StopRun();
    if (r == -2) return WaitFailed();
    if (r != 0) {
      ConsolePrint("\r\nVELDAN: No caller in %ld seconds.\r\n", static_cast<long>(g_settings.RTIM));
      CloseComPort();
      LogEventWith("VELDAN ENDING, NO CALLER.", 'E');
      return 0;
    }
    LogEventWith("RING.", 'R');
    ClearFailureReason();
    if (int refused = RefuseCall()) {
      if (StopRequested()) return StopRun();
      if (refused == -2) return WaitFailed();
      CloseComPort();
      LogEventWith("VELDAN ENDING, CALL REFUSED.", 'E');
      return 0;
    }
    NotifyStatus("answering");
    r = AnswerThePhone();
    if (StopRequested()) return StopRun();
    if (r != 0) {
      ConsolePrint("\r\nVELDAN: No connection after RING!\r\n");
      LogEventWith("NO CONNECTION AFTER RING!", 'N');
      return AbortSession(15);
    }
    NotifyStatus("%s", CallerOnLineStatus().c_str());
  } else {
    LineReady(CallerOnLineStatus().c_str());
  }
  int code = RunCallerPhase();
  if (code != 0) return code;
  NotifyStatus("hanging up");
  // Each attempt starts from a usable port. On a real serial port the end of the link
  // program has hung the port up (see RecoverComPort), so after a session the usual first
  // attempt is on the port opened anew, without a carrier: "AT" and its "OK". A caller who
  // hangs up during the first attempt can leave the port unusable for the second.
  RecoverComPort();
  int hung_up = HangupTheModem() == 0;
  if (!hung_up && !StopRequested()) {
    RecoverComPort();
    PulseDTR();
    hung_up = HangupTheModem() == 0;
  }
  if (StopRequested()) return StopRun();
  if (!hung_up) {
    ConsolePrint("\r\nVELDAN: Uncertain hangup!\r\n");
    LogEventWith("UNCERTAIN HANGUP!", 'X');
    return 0;  // the end of the process closes the port; main() removes the lock
  }
  if (CloseComPort() != 0) {
    ConsolePrint("\a\r\nVELDAN: Error closing com port!\r\n");
    LogEventWith("ERROR CLOSING COM PORT!", 'X');
    return 23;
  }
  NoteConfirmedHangup();
  LogEventWith("VELDAN ENDED.", 'E');
  return 0;
}

}  // namespace

int RunCall() {
  int code = CallSteps();
  RecordLineFree();  // whichever way the run ended
  return code;
}
