#include "platform/port_name.h"

#include <gtest/gtest.h>

// Names only: nothing here opens a device.
TEST(DevicePathForPort, MapsNamesToDevices) {
  struct Row {
    const char* name;
    const char* path;
  } rows[] = {
      {"com1", "/dev/ttyS0"},
      {"COM2", "/dev/ttyS1"},
      {"Com10", "/dev/ttyS9"},
      {"com0", "/dev/com0"},   // N starts at 1
      {"com1x", "/dev/com1x"},
      {"ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/pts/7", "/dev/pts/7"},
      {"serial/by-id/x", "serial/by-id/x"},  // a "/" makes it a path as written
      {"", ""},
      {nullptr, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name ? row.name : "(null)");
    EXPECT_EQ(row.path, DevicePathForPort(row.name));
  }
}
