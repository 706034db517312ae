// The platform seam: every call that the logic makes to the operating system.
//
// The logic never calls read(), poll(), ioctl() or the clock by name. It goes through the
// process-wide record g_platform, which posix_platform.cc fills with the real calls and which
// tests replace with a scripted line (tests/support/fake_platform.h): a modem that answers,
// a clock that moves only when the code sleeps or a read times out, and faults on cue.
//
// Conventions: 0 or a non-negative count means success, -1 failure. The POSIX side retries
// after EINTR and translates errno; nothing above it includes <termios.h>.
#pragma once

#include <cstddef>

// Modem input lines, in our own bits (see ModemLines).
enum : int {
  LINE_CARRIER = 0x01,
};

struct PlatformCalls {
  // Plain files (configuration, user list, text files). OpenFile opens an existing file
  // read-only and close-on-exec; returns a descriptor or -1.
  int (*OpenFile)(const char* path);
  // Reads up to size bytes: the count, 0 at end of file, -1 on error.
  int (*ReadFile)(int fd, char* buf, int size);
  int (*CloseFile)(int fd);

  // The serial device. OpenDevice opens a terminal device read-write, raw, inheritable;
  // returns the descriptor or -1.
  int (*OpenDevice)(const char* path);
  int (*CloseDevice)(int fd);
  // Waits up to timeout_ms for one byte: 1 with *byte set, 0 when none came in time,
  // -1 when the read failed (the line hung up counts as a failure).
  int (*DeviceRead)(int fd, char* byte, int timeout_ms);
  // Writes all size bytes: 0, or -1 when a write failed.
  int (*DeviceWrite)(int fd, const char* buf, int size);
  // The modem input lines as LINE_* bits, -1 when they cannot be queried.
  int (*ModemLines)(int fd);
  int (*SetDtr)(int fd, bool on);
  // Discard the receive (input) or transmit (output) queue.
  int (*FlushInput)(int fd);
  int (*FlushOutput)(int fd);

  // Calendar clock in milliseconds since the epoch, and a sleep of at least ms.
  long long (*NowMs)();
  void (*SleepMs)(int ms);

  // Runs a command line through /bin/sh and waits for it: its exit code (128 + signal when a
  // signal ended it), or -1 when it could not be started.
  int (*RunCommand)(const char* command_line);

  // Console (standard output), unbuffered.
  void (*ConsoleWrite)(const char* text, size_t size);
};

extern PlatformCalls g_platform;

// The real POSIX calls; g_platform starts out as this.
extern const PlatformCalls kPosixPlatform;
