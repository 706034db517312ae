#include "serial/caller_io.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/failure_reason.h"
#include "platform/platform_calls.h"
#include "serial/serial_port.h"
#include "serial/wait_clock.h"
#include "settings/settings.h"
#include "settings/text_rules.h"
#include "templates/template.h"

namespace {

// While a caller types, the carrier must be watched between bytes: wake at least this often.
constexpr int kCarrierCheckMs = 200;

// How long a CR waits before it ends the caller's line, so that a carrier drop reported just
// after it is seen: the modem's own "NO CARRIER" begins with a CR, and the drop may come
// after the words. A USB modem reports DCD on an endpoint of its own that the host polls
// every few milliseconds, 255 at most, while its bytes come at once; some modems send the
// result before they drop DCD; an emulator on a pseudo-terminal closes its side after its
// last words. Too short for a caller to notice.
constexpr int kLineEndSettleMs = 300;

constexpr char kBackspace = 0x08;

// The two ways a first PPP frame begins: its control byte escaped, and as it is.
constexpr unsigned char kPppStartEscaped[] = {0x7E, 0xFF, 0x7D, 0x23, 0xC0, 0x21};
constexpr unsigned char kPppStartPlain[] = {0x7E, 0xFF, 0x03, 0xC0, 0x21};

// 2 when bytes[0..n) is all of start, 1 when a proper beginning of it, else 0.
template <size_t N>
int MatchStart(const unsigned char (&start)[N], const char* bytes, int n) {
  if (n > static_cast<int>(N)) return 0;
  for (int i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(bytes[i]) != start[i]) return 0;
  }
  return n == static_cast<int>(N) ? 2 : 1;
}

// Echoes bytes that were held back.
void EchoHeld(const char* held, int n, char mask) {
  for (int i = 0; i < n; ++i) SendByte(mask ? mask : held[i]);
}

// ReadCallerLine's result for a CR: 0 when the carrier still holds once the line end has
// settled, -1 when it went, -2 when a stop request cut the wait (the line is not taken).
int LineEnd() {
  g_platform.SleepMs(kLineEndSettleMs);
  if (g_platform.StopSignal()) return -2;
  return CarrierPresent() ? 0 : -1;
}

int SendSettingFile(const SettingString& setting) {
  if (!setting) return 0;
  const char* path = ExpandFileName(setting->c_str());
  if (!path) return -1;
  return SendTextFile(path);
}

}  // namespace

int IsPppFrameStart(const char* bytes, int n) {
  return std::max(MatchStart(kPppStartEscaped, bytes, n), MatchStart(kPppStartPlain, bytes, n));
}

int ReadCallerLine(char* buffer, int length, char mask, long long seconds, bool watch_ppp) {
  std::memset(buffer, 0, static_cast<size_t>(length));
  long long start = NowSeconds();
  int stored = 0;
  int held = 0;  // the last stored bytes, not echoed yet: they may begin a PPP frame
  if (!CarrierPresent()) return -1;
  int left;
  while ((left = MsLeft(start, seconds)) > 0) {
    if (stored >= length - 2) return -1;
    char c;
    int r = g_platform.DeviceRead(ComHandle, &c, std::min(left, kCarrierCheckMs));
    if (r < 0) return -2;
    // The carrier is checked after each wait, not before it: a modem that loses the call
    // drops DCD and then reports "NO CARRIER", whose CR must not end the caller's line.
    if (!CarrierPresent()) return -1;
    if (r == 0) continue;
    if (watch_ppp) {
      buffer[stored] = c;  // tried after the held bytes; the buffer always has room for it
      int m = IsPppFrameStart(buffer + stored - held, held + 1);
      if (m == 2) return 1;
      if (m == 1) {
        ++stored;
        ++held;
        continue;
      }
      buffer[stored] = '\0';
      // Not a frame after all: what was held is ordinary input. The byte itself may begin one.
      EchoHeld(buffer + stored - held, held, mask);
      held = 0;
      if (IsPppFrameStart(&c, 1) == 1) {
        buffer[stored++] = c;
        held = 1;
        continue;
      }
    }
    if (c == '\r') return LineEnd();
    if (c == kBackspace) {
      // Only moves the caller's cursor back; the erased character stays on the screen.
      if (stored > 0) {
        SendByte(kBackspace);
        buffer[--stored] = '\0';
      }
      continue;
    }
    if (IsWhitespace(c) && stored == 0) continue;
    buffer[stored++] = c;
    SendByte(mask ? mask : c);
  }
  return -3;
}

int SendTextFile(const char* path) {
  if (!path) return -1;
  int fd = g_platform.OpenFile(path);
  if (fd < 0) {
    SetFailureReasonFromError(path);
    return -1;
  }
  std::string name(path);  // for the reason of a later failure; path may be LineBuffer
  // Large blocks: a text goes out at the speed of the line, not of our system calls. The
  // bytes on the wire are the same as with any block size.
  static char block[64 * 1024];
  bool ok = true;
  for (;;) {
    int n = g_platform.ReadFile(fd, block, static_cast<int>(sizeof block));
    if (n < 0) {
      SetFailureReasonFromError(name.c_str());  // a folder: EISDIR
      ok = false;
      break;
    }
    for (int i = 0; i < n; ++i) {
      unsigned char b = static_cast<unsigned char>(block[i]);
      if (b < 0x20 && b != '\r' && b != '\n') block[i] = ' ';
    }
    if (WriteToPort(block, n) != 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
  }
  if (g_platform.CloseFile(fd) != 0) {
    if (ok) SetFailureReasonFromError(name.c_str());
    return -1;
  }
  return ok ? 0 : -1;
}

int SendHeloFile() { return SendSettingFile(g_settings.HELO); }
int SendPostFile() { return SendSettingFile(g_settings.POST); }
