#include "serial/caller_io.h"

#include <algorithm>
#include <cstring>

#include "platform/platform_calls.h"
#include "serial/serial_port.h"
#include "serial/wait_clock.h"
#include "settings/settings.h"
#include "settings/text_rules.h"
#include "templates/template.h"

namespace {

// While a caller types, the carrier must be watched between bytes: wake at least this often.
constexpr int kCarrierCheckMs = 200;

constexpr char kBackspace = 0x08;

int SendSettingFile(const SettingString& setting) {
  if (!setting) return 0;
  return SendTextFile(ExpandTemplate(setting->c_str(), TemplatePurpose::FileName));
}

}  // namespace

int ReadCallerLine(char* buffer, int length, char mask, long long seconds) {
  std::memset(buffer, 0, static_cast<size_t>(length));
  long long start = NowSeconds();
  int stored = 0;
  int left;
  while ((left = MsLeft(start, seconds)) > 0) {
    if (stored >= length - 2) return -1;
    if (!CarrierPresent()) return -1;
    char c;
    int r = g_platform.DeviceRead(ComHandle, &c, std::min(left, kCarrierCheckMs));
    if (r < 0) return -2;
    if (r == 0) continue;
    if (c == '\r') return 0;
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
  if (fd < 0) return -1;
  // Large blocks: a text goes out at the speed of the line, not of our system calls. The
  // bytes on the wire are the same as with any block size.
  static char block[64 * 1024];
  bool ok = true;
  for (;;) {
    int n = g_platform.ReadFile(fd, block, static_cast<int>(sizeof block));
    if (n < 0) {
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
  if (g_platform.CloseFile(fd) != 0) return -1;
  return ok ? 0 : -1;
}

int SendHeloFile() { return SendSettingFile(g_settings.HELO); }
int SendPostFile() { return SendSettingFile(g_settings.POST); }
