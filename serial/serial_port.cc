#include "serial/serial_port.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "platform/failure_reason.h"
#include "platform/platform_calls.h"
#include "platform/port_name.h"
#include "serial/line_settings.h"
#include "serial/port_lock.h"
#include "serial/wait_clock.h"
#include "settings/settings.h"

int ComHandle = -1;

namespace {

std::string g_device_path;  // the open port's device, for opening it again

// How often RecoverComPort opens the device before it gives up.
constexpr int kReopenAttempts = 3;

// The configured speed and flow control (LINE:), each time the port is opened: also after a
// hang-up, which may have left whatever the link program set. 0, or -1 when refused.
int ApplyLineSettings(int fd) {
  LineSettings line;
  if (!g_settings.LINE || ParseLineSettings(g_settings.LINE->c_str(), &line) != 0) return 0;
  return g_platform.SetLine(fd, line.speed, line.flow) == 0 ? 0 : -1;
}

}  // namespace

int OpenComPort() {
  std::string path = DevicePathForPort(SettingText(g_settings.PORT));
  if (path.empty()) {
    SetFailureReason("no port is configured (PORT: is empty)");
    return -1;
  }
  long holder = 0;
  // Started with -o by the program that answered the call: that program usually holds the
  // lock itself, and keeps it.
  long accept_pid = g_settings.CallerOnLine ? g_platform.ParentProcessId() : 0;
  int locked = LockPort(SettingText(g_settings.LOCK), path.c_str(), accept_pid, &holder);
  if (locked == -1) {
    // An unknown holder (no lock file at the lock's name) has its reason noted already.
    if (holder > 0) SetFailureReason("%s is locked by process %ld.", path.c_str(), holder);
    return -1;
  }
  if (locked != 0) {
    SetFailureReasonFromError(
        ("cannot create the lock file " + LockPathFor(SettingText(g_settings.LOCK), path.c_str())).c_str());
    return -1;
  }
  int fd = g_platform.OpenDevice(path.c_str());
  if (fd < 0) {
    SetFailureReasonFromError(path.c_str());
    UnlockPort();
    return -1;
  }
  if (ApplyLineSettings(fd) != 0) {
    SetFailureReason("%s refuses the line settings %s!", path.c_str(), g_settings.LINE->c_str());
    g_platform.CloseDevice(fd);
    UnlockPort();
    return -1;
  }
  ComHandle = fd;
  g_device_path = path;
  return 0;
}

const char* ComDevicePath() { return g_device_path.c_str(); }

int CloseComPort() {
  g_platform.FlushOutput(ComHandle);
  g_platform.FlushInput(ComHandle);
  int r = g_platform.CloseDevice(ComHandle);
  ComHandle = -1;
  UnlockPort();
  return r == 0 ? 0 : -1;
}

int RecoverComPort() {
  if (ComHandle < 0) return -1;
  if (g_platform.DeviceUsable(ComHandle)) return 0;
  // A USB modem's driver (cdc-acm) learns of a carrier drop that came while the port was hung
  // up only when the port is opened again, and then judges it by the settings the link
  // program's session left behind (a hung-up port takes no new ones): with the carrier still
  // watched, it hangs the fresh descriptor up at once. That drop is used up by then, so the
  // next open keeps working.
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    int fd = g_platform.OpenDevice(g_device_path.c_str());
    if (fd < 0) continue;
    // Refused settings are no reason not to hang up: the port stays as it is.
    ApplyLineSettings(fd);
    if (!g_platform.DeviceUsable(fd)) {
      g_platform.CloseDevice(fd);
      continue;
    }
    g_platform.CloseDevice(ComHandle);
    ComHandle = fd;
    return 0;
  }
  return -1;
}

void DiscardInput() { g_platform.FlushInput(ComHandle); }

int CarrierPresent() {
  int lines = g_platform.ModemLines(ComHandle);
  return lines >= 0 && (lines & LINE_CARRIER) ? 1 : 0;
}

void PulseDTR(int ms) {
  if (ms <= 0) return;
  g_platform.SetDtr(ComHandle, false);
  g_platform.SleepMs(ms);
  g_platform.SetDtr(ComHandle, true);
}

int WriteToPort(const char* buf, int size) {
  if (size <= 0) return 0;
  // The limit counts from the last progress, not from the start: a long text over a slow
  // line takes as long as it takes, but a port that takes nothing for WTIM seconds has failed.
  long long stall_ms = std::clamp<long long>(static_cast<long long>(g_settings.WTIM) * 1000, 0, INT_MAX);
  int n = g_platform.DeviceWrite(ComHandle, buf, size, static_cast<int>(stall_ms));
  if (n < 0) {
    SetFailureReasonFromError(ComDevicePath());
    return -1;
  }
  if (n < size) {
    SetFailureReason("%s took no byte for %ld seconds (flow control holds the output?)", ComDevicePath(),
                     static_cast<long>(g_settings.WTIM));
    return -1;
  }
  return 0;
}

int SendString(const char* text) { return WriteToPort(text, static_cast<int>(std::strlen(text))); }

int SendByte(char byte) { return WriteToPort(&byte, 1); }
