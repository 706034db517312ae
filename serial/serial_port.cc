#include "serial/serial_port.h"

#include <cstring>
#include <string>

#include "platform/platform_calls.h"
#include "platform/port_name.h"
#include "settings/settings.h"

int ComHandle = -1;

int OpenComPort() {
  std::string path = DevicePathForPort(SettingText(g_settings.PORT));
  if (path.empty()) return -1;
  int fd = g_platform.OpenDevice(path.c_str());
  if (fd < 0) return -1;
  ComHandle = fd;
  return 0;
}

int CloseComPort() {
  g_platform.FlushOutput(ComHandle);
  g_platform.FlushInput(ComHandle);
  int r = g_platform.CloseDevice(ComHandle);
  ComHandle = -1;
  return r == 0 ? 0 : -1;
}

void DiscardInput() { g_platform.FlushInput(ComHandle); }

int CarrierPresent() {
  int lines = g_platform.ModemLines(ComHandle);
  return lines >= 0 && (lines & LINE_CARRIER) ? 1 : 0;
}

void PulseDTR() {
  g_platform.SetDtr(ComHandle, false);
  g_platform.SleepMs(5000);
  g_platform.SetDtr(ComHandle, true);
}

int SendString(const char* text) {
  return g_platform.DeviceWrite(ComHandle, text, static_cast<int>(std::strlen(text))) == 0 ? 0 : -1;
}

int SendByte(char byte) { return g_platform.DeviceWrite(ComHandle, &byte, 1) == 0 ? 0 : -1; }
