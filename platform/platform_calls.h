// The platform seam: every call that the logic makes to the operating system.
//
// The logic never calls read(), poll(), ioctl() or the clock by name. It goes through the
// process-wide record g_platform, which posix_platform.cc fills with the real calls and which
// tests replace with a scripted line (tests/support/fake_platform.h): a modem that answers,
// a clock that moves only when the code sleeps or a read times out, and faults on cue.
//
// Conventions: 0 or a non-negative count means success, -1 failure, with the reason in
// g_last_error. The POSIX side retries after EINTR and notes errno there; nothing above it
// includes <termios.h> or reads errno.
#pragma once

#include <cstddef>

// Modem input lines, in our own bits (see ModemLines).
enum : int {
  LINE_CARRIER = 0x01,
  // The port has modem control lines of its own (a serial port, a USB modem): LINE_CARRIER
  // is DCD itself. Without it (a pseudo-terminal) the carrier is only inferred.
  LINE_MODEM_LINES = 0x02,
};

// Flow control for SetLine.
enum : int {
  LINE_FLOW_UNCHANGED = -1,
  LINE_FLOW_NONE = 0,
  LINE_FLOW_RTSCTS = 1,
  LINE_FLOW_XONXOFF = 2,
};

struct PlatformCalls {
  // Plain files (configuration, user list, text files). OpenFile opens an existing file
  // read-only and close-on-exec; returns a descriptor or -1.
  int (*OpenFile)(const char* path);
  // Reads up to size bytes: the count, 0 at end of file, -1 on error.
  int (*ReadFile)(int fd, char* buf, int size);
  int (*CloseFile)(int fd);

  // The serial device. OpenDevice opens a terminal device read-write, raw, inheritable and
  // non-blocking (a link program gets it blocking: see RunCommand); returns the descriptor
  // or -1.
  int (*OpenDevice)(const char* path);
  int (*CloseDevice)(int fd);
  // Waits up to timeout_ms for one byte: 1 with *byte set, 0 when none came in time,
  // -1 when the read failed. A line that hung up counts as a failure: end of file
  // (kErrorEndOfFile) where a terminal reads as hung up, EIO where the driver says so.
  int (*DeviceRead)(int fd, char* byte, int timeout_ms);
  // Writes size bytes as fast as the port takes them, waiting whenever it is full; gives up
  // once the port has taken no byte for stall_ms (flow control holds the output, or the far
  // end does not drain it). Returns the count written: size, or fewer when it gave up; -1 when
  // a write failed or a stop was requested (also after some bytes went).
  int (*DeviceWrite)(int fd, const char* buf, int size, int stall_ms);
  // The modem input lines as LINE_* bits, -1 when they cannot be queried.
  int (*ModemLines)(int fd);
  // Drops or raises DTR. Where the device has no modem control lines to set (a
  // pseudo-terminal), dropping sets the output speed to 0, the terminal interface's own way to
  // hang up, and raising puts the speed back.
  int (*SetDtr)(int fd, bool on);
  // Discard the receive (input) or transmit (output) queue.
  int (*FlushInput)(int fd);
  int (*FlushOutput)(int fd);

  // Calendar clock in milliseconds since the epoch (what dates and times show), and a sleep
  // of at least ms. Durations come from MonotonicMs.
  long long (*NowMs)();
  // The monotonic clock in milliseconds from an arbitrary start: for durations and time
  // limits, which a step of the calendar clock (NTP, the operator) must not change.
  long long (*MonotonicMs)();
  void (*SleepMs)(int ms);
  // Milliseconds since the system booted: never set back, counts on through a suspend, and
  // starts again at the next boot.
  long long (*BootMs)();

  // 1 while the open port works, 0 once a hang-up has made it unusable (reads and writes
  // fail with EIO): the port must then be opened again by name.
  int (*DeviceUsable)(int fd);

  // CLOCAL off (watch on) or on again. With the carrier watched, a carrier that goes away
  // hangs the port up and sends SIGHUP to the session whose controlling terminal it is; a
  // carrier that is already gone when the watch starts sends nothing.
  int (*WatchCarrier)(int fd, bool on);

  // Runs a command line through /bin/sh and waits for it: its exit code (128 + signal when a
  // signal ended it), or -1 when it could not be started. With port_fd >= 0 the port becomes
  // the program's controlling terminal (its session leader is the shell, or the program the
  // shell execs); our line settings are restored when it returns. When started is given, it
  // is called with the child's pid after the fork and before the child may exec the shell
  // (the child waits for it). The port is blocking while the program runs (it shares our
  // open file) and non-blocking again afterwards. When a stop is requested meanwhile, the
  // program's process group gets SIGTERM, SIGKILL when it has not ended stop_grace_ms later,
  // and is waited for.
  int (*RunCommand)(const char* command_line, int port_fd, void (*started)(long pid), int stop_grace_ms);

  // The signal that asked the run to stop (SIGTERM, SIGINT, SIGHUP), or 0. Once it is set,
  // every wait of the platform ends at once: reads fail and sleeps return early.
  int (*StopSignal)();

  // Lock files. CreateFile makes a new file, mode 0644, close-on-exec, never through a symbolic
  // link and never one that exists: a descriptor or -1. WriteFile writes all size bytes: 0 or
  // -1. LinkFile makes a hard link named to: 0, 1 when to exists already, -1 otherwise.
  // RenameFile puts from in the place of to, replacing it in one step: 0 or -1. RemoveFile: 0,
  // or -1 (also when there was nothing to remove).
  int (*CreateFile)(const char* path);
  int (*WriteFile)(int fd, const char* buf, int size);
  int (*LinkFile)(const char* from, const char* to);
  int (*RenameFile)(const char* from, const char* to);
  int (*RemoveFile)(const char* path);
  // Others' lock files, in a folder that anyone may write to. OpenLockFile opens path for
  // reading, close-on-exec, without following a symbolic link and without waiting (a FIFO
  // there would block an ordinary open for good): the descriptor of a regular file of at most
  // max_size bytes, -1 when nothing is there, -2 when something else is (a symbolic link, a
  // FIFO, a folder, a device, a larger file, one we may not open). SameFile: 1 when path
  // names (without following a link) the very file open as fd, else 0. TryLockFile takes an
  // exclusive lock on the open file fd (flock), without waiting: 0, or -1 when another
  // process holds one; it lasts until fd is closed.
  int (*OpenLockFile)(const char* path, int max_size);
  int (*SameFile)(int fd, const char* path);
  int (*TryLockFile)(int fd);
  // The absolute path with every symbolic link resolved, into buf (NUL-terminated): 0, or -1
  // when it cannot be resolved (a missing file) or does not fit.
  int (*ResolvePath)(const char* path, char* buf, int size);
  // Makes a folder, mode 0755: 0 when it was made or is there already, -1 otherwise.
  int (*MakeDirectory)(const char* path);
  // Processes: our own id, our parent's, and whether one with that id exists (1) or not (0).
  long (*ProcessId)();
  long (*ParentProcessId)();
  int (*ProcessExists)(long pid);

  // Console (standard output), unbuffered.
  void (*ConsoleWrite)(const char* text, size_t size);

  // Sets the line's speed (bits per second) and flow control (LINE_FLOW_*). Returns 0, or -1
  // when the device refuses: a speed the terminal interface does not know, or one that the
  // device did not take.
  int (*SetLine)(int fd, long speed, int flow);
  // Our helper programs. StartHelper starts one (name, found next to the running binary,
  // else in the installed helper directory) with one argument, input on its standard input,
  // and the stop signals ignored (ending it is our decision): a handle, or -1 when it could
  // not start. It inherits no descriptor of ours but standard error (never the port).
  int (*StartHelper)(const char* name, const char* arg, const char* input, int input_size);
  // Waits up to wait_ms for a started helper to end; up to output_size - 1 bytes of its
  // standard output come back, NUL-terminated. Returns the output's length once it has
  // ended, or -1 when it failed or was killed: when the wait runs out, and at a stop request,
  // at once when stop_grace_ms < 0, else stop_grace_ms after it. With keep_running, a wait
  // that runs out (no stop requested) returns kHelperRunning instead and the helper goes on:
  // the handle stays valid for a later FinishHelper. Output already written counts even
  // when a stop request is pending.
  int (*FinishHelper)(int handle, char* output, int output_size, int wait_ms, int stop_grace_ms,
                      bool keep_running);
  // Opens a file for appending (the log), creating it when missing (mode 0666 less the
  // umask), close-on-exec: a descriptor, or -1.
  int (*AppendFile)(const char* path);
};

// FinishHelper's result for a helper that is still running.
constexpr int kHelperRunning = -2;

// Why the last failing call of the seam failed: errno's number, or kErrorEndOfFile. Every
// failure sets it (the POSIX calls, and the test doubles with the error they script); success
// leaves it alone, so a step that reports a reason sets it to 0 first. See
// platform/error_text.h for its text.
extern int g_last_error;

// A device read that found end of file: the terminal was hung up (its far end closed, a USB
// device unplugged, a carrier drop while the carrier was watched). Not an errno value.
constexpr int kErrorEndOfFile = -1;

extern PlatformCalls g_platform;

// Makes SIGTERM, SIGINT and SIGHUP request a stop (see StopSignal), with no stop requested
// yet. Call once at start-up.
void InstallStopSignals();

// The real POSIX calls; g_platform starts out as this.
extern const PlatformCalls kPosixPlatform;
