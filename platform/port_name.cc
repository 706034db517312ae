/*
 * Maps a port name to a device path by its form alone, without looking for the device.
 */
#include "platform/port_name.h"

#include <cstring>

std::string DevicePathForPort(const char* name) {
  if (!name || !*name) return {};
  if (std::strchr(name, '/')) return name;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (lower(name[0]) == 'c' && lower(name[1]) == 'o' && lower(name[2]) == 'm' && name[3] >= '1' &&
      name[3] <= '9') {
    unsigned long n = 0;
    const char* p = name + 3;
    while (*p >= '0' && *p <= '9' && n < 100000000UL) n = n * 10 + static_cast<unsigned long>(*p++ - '0');
    // "com10" gives /dev/ttyS9; "com3x" stops at the x and falls through to /dev/com3x.
    if (*p == '\0') return "/dev/ttyS" + std::to_string(n - 1);
  }
  return std::string("/dev/") + name;
}
