// From the PORT setting to a device path.
//
// - A name holding "/" is a path, taken as written.
// - "comN" (any case, N a decimal number from 1) names /dev/ttyS<N-1>: "com1" is the first
//   serial port, /dev/ttyS0.
// - Any other name is taken under /dev: "ttyUSB0" is /dev/ttyUSB0.
#pragma once

#include <string>

// The device path for a port name; empty when name is null or empty.
std::string DevicePathForPort(const char* name);
