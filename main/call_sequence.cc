#include "main/call_sequence.h"

#include "log/event_log.h"
#include "main/caller_phase.h"
#include "platform/console.h"
#include "serial/modem_dialog.h"
#include "serial/serial_port.h"
#include "settings/settings.h"

namespace {

void Event(const char* message, char letter) {
  g_settings.EventMessage = message;
  LogEvent(letter);
}

}  // namespace

int AbortSession(int code) {
  HangupTheModem();
  CloseComPort();
  ConsolePrint("Returning Error Code %i\r\n", code);
  LogEvent('X');
  CloseLog();
  return code;
}

int RunCall() {
  OpenLog();  // without a log file the run goes on unlogged
  Event("VELDAN STARTED.", 'B');
  if (OpenComPort() != 0) {
    ConsolePrint("\r\nVELDAN: Error opening com port: %s\r\n", ShownText(g_settings.PORT));
    Event("ERROR OPENING COM PORT!", 'X');
    return 13;
  }
  if (!g_settings.CallerOnLine) {
    if (InitModem() != 0) {
      ConsolePrint("\r\nVELDAN: Error initializing modem!\r\n");
      g_settings.EventMessage = "ERROR INITIALIZING MODEM!";
      return AbortSession(14);
    }
    if (WaitForCall() != 0) {
      ConsolePrint("\r\nVELDAN: No caller in %ld seconds.\r\n", static_cast<long>(g_settings.RTIM));
      CloseComPort();
      Event("VELDAN ENDING, NO CALLER.", 'E');
      return 0;
    }
    Event("RING.", 'R');
    if (AnswerThePhone() != 0) {
      ConsolePrint("\r\nVELDAN: No connection after RING!\r\n");
      Event("NO CONNECTION AFTER RING!", 'N');
      return AbortSession(15);
    }
  }
  int code = RunCallerPhase();
  if (code != 0) return code;
  if (HangupTheModem() != 0) {
    PulseDTR();
    if (HangupTheModem() != 0) {
      ConsolePrint("\r\nVELDAN: Uncertain hangup!\r\n");
      Event("UNCERTAIN HANGUP!", 'X');
      return 0;  // the end of the process closes the port
    }
  }
  if (CloseComPort() != 0) {
    ConsolePrint("\a\r\nVELDAN: Error closing com port!\r\n");
    Event("ERROR CLOSING COM PORT!", 'X');
    return 23;
  }
  Event("VELDAN ENDED.", 'E');
  return 0;
}
