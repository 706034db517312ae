// A scripted serial line, clock and file system for the logic's tests.
//
// Installing a FakeLine replaces g_platform. The line plays a conversation: each step waits
// until what the program wrote contains a pattern (after the previous step's match) and then
// sends its reply after a delay, or drops the carrier. The clock moves only when the program
// sleeps or a read waits, so a five-second DTR pulse or a 1800-second ring wait take no real
// time. Any platform call can be made to fail on its n-th use. Files, lock files included,
// pass through to the real file system (tests use temporary files), counted like the other
// calls.
//
// What a real serial port on Linux does, and the fake models:
// - A link program is the session leader with the port as controlling terminal. When it ends,
//   Linux hangs the terminal up: DTR drops (HUPCL), the modem ends the call (no carrier), and
//   our descriptor fails until the port is opened again (leader_exit_hangs_up, on by
//   default).
// - With the carrier watched (CLOCAL off), a carrier drop hangs the port up as well; with
//   CLOCAL on (our normal mode) the port keeps working without a carrier. A pseudo-terminal
//   whose far end closed is hung up too (drop_hangs_up).
// - A program started while the carrier is already gone gets no SIGHUP and would wait on the
//   dead line for good: recorded in program_on_dead_line. carrier_gone_at_start drops the
//   carrier in the instant before the program starts (as the watch is turned on).
// - Output that stops draining (CTS held low with hardware flow control, a far end that reads
//   nothing) and writes that take only part of what was offered (output_room, write_chunk).
// - A port that is hung up (by a session leader's exit, a watched carrier, or the far end
//   going: HangUpOn, for a pseudo-terminal whose other side closes or a USB modem pulled out)
//   reads end of file (g_last_error kErrorEndOfFile), as a hung-up terminal does on Linux;
//   writes fail with EIO. A driver that reports a read error instead (EIO) is a failing call:
//   FailCall(Call::DeviceRead, n, EIO).
// - Every failing call sets g_last_error: EIO unless FailCall names another errno (ENOENT,
//   EACCES, ENOTTY, EBUSY ...); an ended wait for a stop signal sets EINTR.
// - A serial or USB modem port reports its modem lines: the carrier is DCD itself
//   (modem_lines, on by default; off models a pseudo-terminal, whose carrier is inferred).
//   The lines are no queue: a drop shows when it comes, also while bytes that came before it
//   still wait unread.
// - DTR's effect on the modem: with dtr_drop_hangs_up (&D2) a DTR drop ends the call;
//   without it (&D0, &D1) the call stays up.
// - A hung-up port takes no settings and no DTR change (EIO): the carrier watch that a link
//   program's session had stays on through its end, into the next open.
// - A USB modem (cdc-acm, drop_reported_at_open): a carrier drop that comes while the port is
//   hung up or closed (the modem ending the call at the session leader's HUPCL) is reported
//   to the driver only at the next open. With the carrier still watched then, the driver
//   hangs that fresh descriptor up at once, before our settings go on: the open fails (EIO).
//   The report is used up: the open after it works.
// Not modelled: line speeds (write_ms makes writes take time).
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_calls.h"

enum class Call {
  OpenFile, ReadFile, CloseFile, OpenDevice, CloseDevice, DeviceRead, DeviceWrite,
  ModemLines, SetDtr, FlushInput, FlushOutput, Sleep, RunCommand, DeviceUsable, WatchCarrier,
  CreateFile, WriteFile, LinkFile, RenameFile, RemoveFile, ResolvePath, SetLine, RunHelper,
  AppendFile, Count
};

class FakeLine {
 public:
  // Installs itself into g_platform and resets every process-wide record.
  FakeLine();
  ~FakeLine();

  // When the program's output contains pattern, reply follows after delay_ms.
  FakeLine& On(const std::string& pattern, const std::string& reply, int delay_ms = 10);
  // Right after the previous step (or at the start), reply follows after delay_ms.
  FakeLine& Then(const std::string& reply, int delay_ms) { return On("", reply, delay_ms); }
  // When the output contains pattern, the carrier drops after delay_ms.
  FakeLine& DropCarrierOn(const std::string& pattern, int delay_ms = 10);
  // When the output contains pattern, the port is hung up after delay_ms: the carrier goes,
  // reads find end of file and writes fail until the port is opened again.
  FakeLine& HangUpOn(const std::string& pattern, int delay_ms = 10);

  // A Hayes modem's side of the usual exchanges, echo on.
  FakeLine& ModemInit() { return On("ATZ\r", "ATZ\r\r\nOK\r\n"); }
  FakeLine& ModemRingAndConnect(const std::string& connect = "CONNECT 33600") {
    Then("\r\nRING\r\n", 2000);
    return On("ATA\r", "ATA\r\r\n" + connect + "\r\n", 500);
  }
  FakeLine& ModemHangup() {
    On("+++", "\r\nOK\r\n", 1000);
    return On("ATH0\r", "ATH0\r\r\nOK\r\n");
  }
  // The hang-up without a carrier: after every link program on a real port.
  FakeLine& ModemAttention() { return On("AT\r", "AT\r\r\nOK\r\n"); }

  // Makes the n-th use (from 1) of a call fail, once, with error as its errno. A sleep has no
  // failure of its own: for it, a stop signal arrives halfway through the n-th sleep.
  void FailCall(Call call, int n, int error = kDefaultError) {
    fail_at_[static_cast<size_t>(call)] = n;
    fail_error_[static_cast<size_t>(call)] = error;
  }
  static constexpr int kDefaultError = EIO;
  int Calls(Call call) const { return calls_[static_cast<size_t>(call)]; }

  // Everything written to the line, and to the console.
  std::string written;
  // The line's output side, as on a real port: output_room is how many more bytes it takes
  // before the output stops draining (CTS held low, a far end that reads nothing); a write
  // then takes none and waits its full time on the clock. write_chunk > 0: a write takes at
  // most that many bytes at once, as a terminal with a nearly full queue does; write_ms: each
  // write that takes bytes lasts that long on the clock (a slow line).
  size_t output_room = SIZE_MAX;
  int write_chunk = 0;
  int write_ms = 0;
  std::string console;
  bool carrier = true;
  bool device_open = false;
  int open_devices = 0;
  long long now_ms;
  // A step of the calendar clock (NTP, the operator): added to what the calendar clock reads,
  // never to the monotonic one.
  long long calendar_step_ms = 0;
  // A modem set to &D2: dropping DTR hangs up the call (the carrier goes).
  bool dtr_drop_hangs_up = false;
  // The port reports modem lines (LINE_MODEM_LINES); false: a pseudo-terminal.
  bool modem_lines = true;
  // Calls made to DTR, the queues, sleep and the line settings, in order: "dtr 0",
  // "sleep 5000", "flush in", "line 115200 crtscts" ...
  std::vector<std::string> actions;
  // Command lines run, and what running them returns.
  std::vector<std::string> commands;
  int command_result = 0;
  // The time the last program was given after SIGTERM on a stop (-1: none ran).
  int grace_ms = -1;
  // Helper programs: each run's name, argument and input, in order, and when it started and
  // ends on the fake clock. helper_replies answer the runs in turn (none left: the helper
  // ends without an answer). A run takes helper_ms, unless helper_durations names the next
  // runs' own times. A stop signal while we wait for a run kills it (stop_grace_ms < 0) or
  // leaves it that much longer, as the real seam does.
  struct HelperRun {
    std::string name, arg, input;
    int stop_grace_ms;  // as the last wait for it gave it
    long long started_ms;
    long long ends_ms;
    std::optional<std::string> reply;
  };
  std::vector<HelperRun> helper_runs;
  std::deque<std::string> helper_replies;
  int helper_ms = 0;
  std::deque<int> helper_durations;
  // Runs while a helper would run (its run already in helper_runs).
  std::function<void()> while_helper_runs;
  // Run commands through the real /bin/sh instead.
  bool real_commands = false;
  // A stop signal that arrives at stop_at_ms on the fake clock (-1: never).
  long long stop_at_ms = -1;
  int stop_signal = 15;
  // The port is hung up: unusable until it is opened again (which clears it).
  bool hung_up = false;
  int opens = 0;
  // See the list at the top.
  bool leader_exit_hangs_up = true;
  bool drop_hangs_up = false;
  bool carrier_gone_at_start = false;
  bool carrier_watched = false;
  bool program_on_dead_line = false;
  bool drop_reported_at_open = false;
  // The pid the started hook of RunCommand is given (one no process can have), and a hook
  // that runs while the program would run.
  static constexpr long kProgramPid = 2147483645;
  std::function<void()> while_command_runs;
  int StopSignal() const { return stop_at_ms >= 0 && now_ms >= stop_at_ms ? stop_signal : 0; }
  // Called after each sleep, with the fake clock already moved (tests act "meanwhile").
  std::function<void()> on_sleep;
  // Our pid and our parent's, as the lock file sees them.
  long pid;
  long parent_pid;
  // Files served from memory instead of the file system, by path (fuzzers use them).
  std::map<std::string, std::string> memory_files;
  struct OpenMemoryFile {
    const std::string* content;
    size_t pos;
  };
  std::map<int, OpenMemoryFile> open_memory_files;

  static FakeLine* current;
  static constexpr int kPortFd = 7;

  // The seam's entries.
  bool Fails(Call call);
  int Read(char* byte, int timeout_ms);
  int Write(const char* buf, int size, int timeout_ms);
  int Lines();
  void Flush(bool input);
  int Open();
  int SetDtr(bool on);
  int Run(const char* command_line, int port_fd, void (*started)(long pid), int stop_grace_ms);
  void WatchCarrier(bool on);

 private:
  struct Step {
    std::string pattern;
    std::string reply;
    int delay_ms;
    bool drop;
    bool hangup;
  };
  struct Arrival {
    long long at_ms;
    std::string bytes;
    bool drop;
    bool hangup;
  };
  void Advance();
  void Arrive();
  // The carrier goes. A drop while the port is hung up or closed is not seen by the driver
  // until the next open.
  void DropCarrier();

  std::vector<Step> steps_;
  size_t next_step_ = 0;
  size_t scan_pos_ = 0;
  bool unreported_drop_ = false;
  std::deque<Arrival> arrivals_;
  std::array<int, static_cast<size_t>(Call::Count)> calls_{};
  std::array<int, static_cast<size_t>(Call::Count)> fail_at_{};
  std::array<int, static_cast<size_t>(Call::Count)> fail_error_{};
  FakeLine* previous_;
  PlatformCalls previous_platform_;
};
