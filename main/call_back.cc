#include "main/call_back.h"

#include <cstdio>
#include <string>

#include "admission/callback_list.h"
#include "log/event_log.h"
#include "main/call_sequence.h"
#include "platform/console.h"
#include "platform/failure_reason.h"
#include "platform/platform_calls.h"
#include "platform/service_notify.h"
#include "serial/modem_dialog.h"
#include "serial/serial_port.h"
#include "settings/settings.h"

namespace {

// What the caller reads before the line hangs up.
constexpr char kCallBackText[] = "\r\nThe line will call you back.\r\n";

// Time for that text to leave the port before the hang-up cuts it off: some 30 bytes take
// well under a second from 1200 bit/s up.
constexpr int kTextOutMs = 1000;

int32_t Clamp(int32_t value, int32_t low, int32_t high) { return value < low ? low : value > high ? high : value; }

// The log line of a try, kept for as long as EventMessage may point at it.
char g_try_text[64];

// Logs a try under D and shows it on the console.
void LogTry(int attempt, int tries, DialResult result) {
  std::snprintf(g_try_text, sizeof g_try_text, "CALL-BACK TRY %d OF %d: %s.", attempt, tries, DialResultText(result));
  ConsolePrint("\r\nVELDAN: Call-back try %d of %d: %s\r\n", attempt, tries, DialResultText(result));
  LogEventWith(g_try_text, 'D');
}

}  // namespace

int CallBack(bool by_radius) {
  Settings& s = g_settings;
  if (!s.CALLBACK) return kNoCallBack;
  std::string number;
  ClearFailureReason();
  int found = LookUpCallBack(&number, by_radius);
  if (StopRequested()) return StopRun();
  if (found == kCallBackNone) return kNoCallBack;
  if (found != kCallBackNumber) {
    // A caller meant to be called back is never let in directly instead.
    if (found == kCallBackUnusable) {
      ConsolePrint("\r\nVELDAN: Call-back number refused, not dialled!\r\n");
      s.EventMessage = "CALL-BACK NUMBER REFUSED!";
    } else {
      ConsolePrint("\r\nVELDAN: Error reading call-back list: %s\r\n", ShownText(s.CALLBACK));
      s.EventMessage = "ERROR READING CALL-BACK LIST!";
    }
    PrintFailureReason();
    return AbortSession(kCallBackListExitCode);
  }
  const int32_t tries = Clamp(s.CBTRIES, 1, kMaxCallBackTries);
  const int32_t delay = Clamp(s.CBDELAY, 0, kMaxCallBackWaitSeconds);
  const int32_t pause = Clamp(s.CBPAUSE, 0, kMaxCallBackWaitSeconds);
  // The number is the operator's, checked when read: it may be shown.
  ConsolePrint("\r\nVELDAN: The line will call back at %s.\r\n", number.c_str());
  // A caller who is gone already misses only the text: the call-back goes on.
  SendString(kCallBackText);
  g_platform.SleepMs(kTextOutMs);
  if (StopRequested()) return StopRun();
  LogEventWith("CALLING BACK.", 'C');
  NotifyStatus("hanging up to call back");
  RecoverComPort();
  int hung_up = HangupTheModem() == 0;
  if (StopRequested()) return StopRun();
  if (!hung_up) {
    // A modem that may still hold the call cannot dial.
    ConsolePrint("\r\nVELDAN: Uncertain hangup, no call-back!\r\n");
    s.EventMessage = "UNCERTAIN HANGUP BEFORE CALL-BACK!";
    return AbortSession(kCallBackFailedExitCode);
  }
  NotifyStatus("calling back in %d seconds", delay);
  g_platform.SleepMs(delay * 1000);
  if (StopRequested()) return StopRun();
  const char* prefix = s.DIAL ? s.DIAL->c_str() : "ATDT";
  for (int attempt = 1; attempt <= tries; ++attempt) {
    if (attempt > 1) {
      NotifyStatus("calling back again in %d seconds", pause);
      g_platform.SleepMs(pause * 1000);
      if (StopRequested()) return StopRun();
    }
    // A call ringing in is never dialled into: off hook, the modem would take it.
    ClearFailureReason();
    int quiet = WaitForQuietLine();
    if (StopRequested()) return StopRun();
    if (quiet == -2) {
      PrintFailureReason();
      break;
    }
    if (quiet != 0) {
      ConsolePrint("\r\nVELDAN: The line kept ringing, not dialled.\r\n");
      break;
    }
    NotifyStatus("calling back, try %d of %d", attempt, tries);
    DialResult result = DialOut(prefix, number.c_str());
    if (StopRequested()) return StopRun();
    LogTry(attempt, tries, result);
    if (result == DialResult::kConnect) {
      NotifyStatus("caller called back, on line at %s bit/s", ShownText(s.CallerSpeed));
      return 0;
    }
    if (result == DialResult::kFailed) {
      PrintFailureReason();
      break;  // a port that failed takes no further dial
    }
    if (result == DialResult::kTimedOut) {
      // The modem may still be dialling or waiting for a carrier: the hang-up ends that.
      RecoverComPort();
      hung_up = HangupTheModem() == 0;
      if (StopRequested()) return StopRun();
      if (!hung_up) {
        ConsolePrint("\r\nVELDAN: Uncertain hangup, no call-back!\r\n");
        s.EventMessage = "UNCERTAIN HANGUP BEFORE CALL-BACK!";
        return AbortSession(kCallBackFailedExitCode);
      }
    }
  }
  ConsolePrint("\r\nVELDAN: Call-back failed!\r\n");
  s.EventMessage = "CALL-BACK FAILED!";
  return AbortSession(kCallBackFailedExitCode);
}
