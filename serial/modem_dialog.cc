#include "serial/modem_dialog.h"

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <string>

#include "platform/console.h"
#include "platform/failure_reason.h"
#include "platform/platform_calls.h"
#include "serial/caller_id.h"
#include "serial/hangup_record.h"
#include "serial/serial_port.h"
#include "serial/wait_clock.h"
#include "settings/line_reader.h"
#include "settings/settings.h"
#include "settings/text_rules.h"

namespace {

// A call whose modem has sent no ring for this long is over: the caller gave up.
constexpr long long kRingGapSeconds = 10;

// The result lines with which a modem gives up answering a call.
const char* const kAnswerFailures[] = {"NO CARRIER", "BUSY", "NO ANSWER", "NO DIALTONE", "ERROR"};

// 1 when the line (after its leading whitespace) begins with one of the failure results.
int AnswerFailed(const char* line) {
  while (IsWhitespace(*line)) ++line;
  for (const char* word : kAnswerFailures) {
    if (std::strncmp(line, word, std::strlen(word)) == 0) return 1;
  }
  return 0;
}

// What InitModem's wait saw, for the reason of a failure: the last line that held more than
// whitespace (without the whitespace around it), a line not ended yet included.
std::string g_last_line;

void NoteLine(const char* line) {
  const char* begin = line;
  while (IsWhitespace(*begin)) ++begin;
  const char* end = begin + std::strlen(begin);
  while (end > begin && IsWhitespace(end[-1])) --end;
  if (end > begin) g_last_line.assign(begin, end);
}

// Notes why a modem line could not be read (ReadModemLine's -1 or -2): the port failed, or the
// modem sent more than a line holds. Returns -2, the result of a failed port or modem.
int LineFailed(int r) {
  if (r == -2) {
    SetFailureReasonFromError(ComDevicePath());
  } else {
    SetFailureReason("%s: the modem sent %d bytes without a line end", ComDevicePath(), kLineBufferSize - 2);
  }
  return -2;
}

// Reads one modem line into LineBuffer within seconds and shows it on the console. Returns
// ReadModemLine's result.
int ReadAndShowModemLine(long long seconds) {
  int r = ReadModemLine(LineBuffer, kLineBufferSize, seconds);
  if (r == 0) ConsolePrint("%s\r\n", LineBuffer);
  return r;
}

// Notes why InitModem's wait for the echo of command (echo true) or for "OK" after it did not
// end in time, from what the wait saw.
void NoResponse(const char* command, bool echo, long long seconds) {
  const char* port = ComDevicePath();
  const char* last = g_last_line.c_str();
  if (echo && g_last_line.empty()) {
    SetFailureReason("%s: no answer from the modem within %lld seconds", port, seconds);
  } else if (echo) {
    SetFailureReason("%s: no echo of \"%s\" within %lld seconds (the modem must echo commands); its last line: \"%s\"",
                     port, command, seconds, last);
  } else if (g_last_line.empty()) {
    SetFailureReason("%s: the modem echoed \"%s\" but gave no answer within %lld seconds", port, command, seconds);
  } else {
    SetFailureReason("%s: no \"OK\" within %lld seconds; the modem's last line: \"%s\"", port, seconds, last);
  }
}

// 1 when the line in LineBuffer announces a ring. Caller-ID lines are taken first, and are
// never rings.
int RingLine() {
  if (TakeCallerId(LineBuffer)) return 0;
  return std::strstr(LineBuffer, g_settings.RingText->c_str()) ? 1 : 0;
}

}  // namespace

int ReadModemLine(char* buffer, int length, long long seconds) {
  std::memset(buffer, 0, static_cast<size_t>(length));
  long long start = NowSeconds();
  int stored = 0;
  int left;
  while ((left = MsLeft(start, seconds)) > 0) {
    if (stored >= length - 2) return -1;
    char c;
    int r = g_platform.DeviceRead(ComHandle, &c, left);
    if (r < 0) return -2;
    if (r == 0) continue;  // the wait ran out; the loop looks at the clock again
    if (c == '\r') return 0;
    buffer[stored++] = c;
  }
  return -3;
}

int WaitForResponse(const char* expected, long long seconds) {
  LineBuffer[0] = '\0';
  long long start = NowSeconds();
  while (!std::strstr(LineBuffer, expected)) {
    long long remaining = seconds - (NowSeconds() - start);
    if (remaining <= 0) return -1;
    int r = ReadModemLine(LineBuffer, kLineBufferSize, remaining);
    if (r == -3) {
      NoteLine(LineBuffer);  // a line that has not ended yet
      return -1;
    }
    if (r != 0) return LineFailed(r);
    ConsolePrint("%s\r\n", LineBuffer);
    NoteLine(LineBuffer);
  }
  return 0;
}

int InitModem() {
  ConsolePrint("VELDAN:InitModem!\r\n");
  // Right after a hang-up that this line's modem confirmed, its state is known: one DTR
  // pulse per call is enough.
  if (!TakeRecentHangup()) PulseDTR(g_settings.PULSE);
  const char* command = g_settings.INIT ? g_settings.INIT->c_str() : g_settings.AttentionCommand->c_str();
  if (SendString(command) != 0) return -1;
  SendByte('\r');
  // The modem's echo of the command must come back: command echo has to be on.
  g_last_line.clear();
  int r = WaitForResponse(command, g_settings.ITIM);
  if (r == -1) NoResponse(command, true, g_settings.ITIM);
  if (r != 0) return -1;
  g_last_line.clear();
  r = WaitForResponse("OK", g_settings.ITIM);
  if (r == -1) NoResponse(command, false, g_settings.ITIM);
  return r == 0 ? 0 : -1;
}

int WaitForCall() {
  ConsolePrint("VELDAN:WaitForCall!\r\n");
  const int wanted = g_settings.RING > 1 ? g_settings.RING : 1;
  long long start = NowSeconds();
  int rings = 0;
  long long last_ring = 0;
  for (;;) {
    long long now = NowSeconds();
    long long limit = g_settings.RTIM - (now - start);
    if (limit <= 0) return -1;
    if (rings > 0) {
      long long quiet_left = kRingGapSeconds - (now - last_ring);
      if (quiet_left <= 0) {
        // That call is gone before it was answered; the next one is counted afresh.
        rings = 0;
        g_settings.CallerNumber.reset();
        continue;
      }
      limit = std::min(limit, quiet_left);
    }
    int r = ReadAndShowModemLine(limit);
    if (r == -3) continue;  // the clock decides above
    if (r != 0) return LineFailed(r);
    if (!RingLine()) continue;
    if (++rings >= wanted) return 0;
    last_ring = NowSeconds();
  }
}

int WaitForRingsToStop() {
  long long start = NowSeconds();
  long long last_ring = start;
  for (;;) {
    long long now = NowSeconds();
    long long quiet_left = kRingGapSeconds - (now - last_ring);
    if (quiet_left <= 0) return 0;
    long long limit = g_settings.RTIM - (now - start);
    if (limit <= 0) return -1;
    int r = ReadAndShowModemLine(std::min(limit, quiet_left));
    if (r == -3) continue;
    if (r != 0) return LineFailed(r);
    if (RingLine()) last_ring = NowSeconds();
  }
}

int AnswerThePhone() {
  ConsolePrint("VELDAN:AnswerThePhone!\r\n");
  if (SendString(g_settings.AnswerCommand->c_str()) != 0) return -1;
  SendByte('\r');
  LineBuffer[0] = '\0';
  long long start = NowSeconds();
  while (!std::strstr(LineBuffer, "CONNECT")) {
    // A modem that gives up says so at once: no need to wait out ATIM.
    if (AnswerFailed(LineBuffer)) return -1;
    long long remaining = g_settings.ATIM - (NowSeconds() - start);
    if (remaining <= 0) return -1;
    if (ReadAndShowModemLine(remaining) != 0) return -1;
    // Some modems name the caller right after the last ring. Such a line is no answer, even
    // for a caller from CONNECTICUT.
    if (TakeCallerId(LineBuffer)) LineBuffer[0] = '\0';
  }
  return TakeConnect();
}

namespace {

// The result lines with which a modem ends a dial, and what each means for the log.
struct DialOutcome {
  const char* line;
  DialResult result;
};
const DialOutcome kDialOutcomes[] = {
    {"CONNECT", DialResult::kConnect},       {"BUSY", DialResult::kBusy},
    {"NO ANSWER", DialResult::kNoAnswer},    {"NO CARRIER", DialResult::kNoCarrier},
    {"NO DIALTONE", DialResult::kNoDialtone}, {"NO DIAL TONE", DialResult::kNoDialtone},
    {"ERROR", DialResult::kError},
};

// The outcome that the line (after its leading whitespace) begins with; false when none.
bool DialOutcomeOf(const char* line, DialResult* result) {
  while (IsWhitespace(*line)) ++line;
  for (const DialOutcome& o : kDialOutcomes) {
    if (std::strncmp(line, o.line, std::strlen(o.line)) == 0) {
      *result = o.result;
      return true;
    }
  }
  return false;
}

}  // namespace

int TakeConnect() {
  // "CONNECT 57600/ARQ" gives 57600; no number, or 0, falls back to BAUD.
  int32_t speed = ReadDecimal(std::strstr(LineBuffer, "CONNECT") + 7);
  if (speed <= 0) speed = ReadDecimal(SettingText(g_settings.BAUD));
  char text[20];
  std::snprintf(text, sizeof text, "%d", speed);
  if (g_settings.SETTLE > 0) g_platform.SleepMs(g_settings.SETTLE);
  DiscardInput();  // whatever the modem or the caller sent meanwhile
  if (!CarrierPresent()) return -1;
  return SetSetting(g_settings.CallerSpeed, text) == 0 ? 0 : -1;
}

int WaitForQuietLine() {
  long long start = NowSeconds();
  long long last_ring = -1;  // no ring seen yet: only what is there already is read
  for (;;) {
    long long now = NowSeconds();
    // A line that sends lines on and on is bounded too; RTIM under the quiet time is no bound.
    long long limit = std::max<long long>(g_settings.RTIM, kRingGapSeconds) - (now - start);
    if (limit <= 0) return -1;
    long long wait = 1;
    if (last_ring >= 0) {
      long long quiet_left = kRingGapSeconds - (now - last_ring);
      if (quiet_left <= 0) return 0;
      wait = std::min(limit, quiet_left);
    }
    int r = ReadAndShowModemLine(wait);
    if (r == -3) {
      if (last_ring < 0) return 0;
      continue;
    }
    if (r != 0) return LineFailed(r);
    // Not RingLine: the number of whoever rings now must not replace the caller's.
    if (!std::strstr(LineBuffer, g_settings.RingText->c_str())) continue;
    if (last_ring < 0) ConsolePrint("VELDAN: The line rings; no dial until it stops.\r\n");
    last_ring = NowSeconds();
  }
}

DialResult DialOut(const char* prefix, const char* number) {
  ConsolePrint("VELDAN:DialOut!\r\n");
  DiscardInput();  // a late line of the hang-up is no answer to the dial
  if (SendString(prefix) != 0 || SendString(number) != 0 || SendByte('\r') != 0) return DialResult::kFailed;
  long long start = NowSeconds();
  for (;;) {
    long long remaining = g_settings.ATIM - (NowSeconds() - start);
    int r = remaining > 0 ? ReadAndShowModemLine(remaining) : -3;
    if (r == -3) {
      // Any byte ends a dial that is still going on; the modem answers with a result line,
      // which goes with the hang-up that follows.
      SendByte('\r');
      return DialResult::kTimedOut;
    }
    if (r != 0) {
      LineFailed(r);
      return DialResult::kFailed;
    }
    // The echo of the dial command and any RING or caller-ID line of a call coming in
    // meanwhile begin with none of the results, and are passed over.
    DialResult result;
    if (!DialOutcomeOf(LineBuffer, &result)) continue;
    if (result != DialResult::kConnect) return result;
    // A carrier that is gone by the time the line has settled connected no one.
    return TakeConnect() == 0 ? DialResult::kConnect : DialResult::kNoCarrier;
  }
}

const char* DialResultText(DialResult result) {
  switch (result) {
    case DialResult::kConnect: return "CONNECT";
    case DialResult::kBusy: return "BUSY";
    case DialResult::kNoAnswer: return "NO ANSWER";
    case DialResult::kNoCarrier: return "NO CARRIER";
    case DialResult::kNoDialtone: return "NO DIALTONE";
    case DialResult::kError: return "ERROR";
    case DialResult::kTimedOut: return "NO RESULT IN TIME";
    case DialResult::kFailed: return "PORT OR MODEM FAILED";
  }
  return "";
}

namespace {

constexpr int kHangupDtrMs = 500;
// How long DTR stays low at most while a modem takes to drop the carrier.
constexpr int kHangupDtrMaxMs = 3000;
constexpr int kCarrierPollMs = 100;

// Keeps DTR low for kHangupDtrMs and then until DCD drops, kHangupDtrMaxMs at most. 1 when
// the carrier has gone.
int CarrierGoneWhileDtrLow() {
  g_platform.SleepMs(kHangupDtrMs);
  for (int waited = kHangupDtrMs;; waited += kCarrierPollMs) {
    int lines = g_platform.ModemLines(ComHandle);
    if (lines >= 0 && !(lines & LINE_CARRIER)) return 1;
    if (waited >= kHangupDtrMaxMs || g_platform.StopSignal()) return 0;
    g_platform.SleepMs(kCarrierPollMs);
  }
}

// A modem set to &D2 hangs up when DTR drops and stays in command state. Returns 0 once the
// hang-up is confirmed. On a port with modem lines only DCD's drop confirms it: a modem set
// to &D1 answers "OK" too, having gone to command state with the call still up. Without modem
// lines (a pseudo-terminal) the confirmation is the "OK" to the attention command afterwards.
// Returns 1 when DCD stayed up, -1 when no "OK" came.
int HangupByDtr() {
  int lines = g_platform.ModemLines(ComHandle);
  bool has_dcd = lines >= 0 && (lines & LINE_MODEM_LINES);
  g_platform.SetDtr(ComHandle, false);
  if (has_dcd) {
    int gone = CarrierGoneWhileDtrLow();
    g_platform.SetDtr(ComHandle, true);
    DiscardInput();  // what the caller or the modem sent before the drop
    return gone ? 0 : 1;
  }
  g_platform.SleepMs(kHangupDtrMs);
  g_platform.SetDtr(ComHandle, true);
  DiscardInput();
  if (SendString(g_settings.AttentionCommand->c_str()) != 0) return -1;
  SendByte('\r');
  return WaitForResponse("OK", g_settings.ITIM) == 0 ? 0 : -1;
}

}  // namespace

int HangupTheModem() {
  ConsolePrint("VELDAN:HangupTheModem!\r\n");
  if (g_settings.HANGUP == kHangupDtr) {
    int r = HangupByDtr();
    if (r == 0) return 0;
    // The modem ignores DTR (&D0), keeps the call (&D1) or is still on line. The escape does
    // the rest.
    if (g_platform.StopSignal()) return -1;
    if (r > 0) {
      ConsolePrint("VELDAN: Carrier still present after dropping DTR; escaping to command state.\r\n");
    } else {
      ConsolePrint("VELDAN: No OK after dropping DTR; escaping to command state.\r\n");
    }
  }
  if (CarrierPresent()) {
    g_platform.SleepMs(3000);
    if (SendString(g_settings.EscapeSequence->c_str()) != 0) return -1;
    g_platform.SleepMs(3000);
    // The modem answers the escape with its own "OK". Dropped here, so that only the answer
    // to the hang-up command confirms the hang-up.
    DiscardInput();
    if (SendString(g_settings.HangupCommand->c_str()) != 0) return -1;
  } else {
    if (SendString(g_settings.AttentionCommand->c_str()) != 0) return -1;
  }
  SendByte('\r');
  return WaitForResponse("OK", g_settings.ITIM) == 0 ? 0 : -1;
}
