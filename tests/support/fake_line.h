// A scripted serial line, clock and file system for the logic's tests.
//
// Installing a FakeLine replaces g_platform. The line plays a conversation: each step waits
// until what the program wrote contains a pattern (after the previous step's match) and then
// sends its reply after a delay, or drops the carrier. The clock moves only when the program
// sleeps or a read waits, so a five-second DTR pulse or a 1800-second ring wait take no real
// time. Any platform call can be made to fail on its n-th use. Files pass through to the
// real file system (tests use temporary files), counted like the other calls.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/platform_calls.h"

enum class Call {
  OpenFile, ReadFile, CloseFile, OpenDevice, CloseDevice, DeviceRead, DeviceWrite,
  ModemLines, SetDtr, FlushInput, FlushOutput, Sleep, RunCommand, DeviceUsable, Count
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

  // Makes the n-th use (from 1) of a call fail, once. A sleep has no failure of its own: for
  // it, a stop signal arrives halfway through the n-th sleep.
  void FailCall(Call call, int n) { fail_at_[static_cast<size_t>(call)] = n; }
  int Calls(Call call) const { return calls_[static_cast<size_t>(call)]; }

  // Everything written to the line, and to the console.
  std::string written;
  std::string console;
  bool carrier = true;
  bool device_open = false;
  long long now_ms;
  // Calls made to DTR, the queues and sleep, in order: "dtr 0", "sleep 5000", "flush in" ...
  std::vector<std::string> actions;
  // Command lines run, and what running them returns.
  std::vector<std::string> commands;
  int command_result = 0;
  // Run commands through the real /bin/sh instead.
  bool real_commands = false;
  // A stop signal that arrives at stop_at_ms on the fake clock (-1: never).
  long long stop_at_ms = -1;
  int stop_signal = 15;
  // The port is hung up: unusable until it is opened again. command_hangs_up: the caller
  // hangs up while the link program runs.
  bool hung_up = false;
  bool command_hangs_up = false;
  int opens = 0;
  int StopSignal() const { return stop_at_ms >= 0 && now_ms >= stop_at_ms ? stop_signal : 0; }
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
  int Write(const char* buf, int size);
  int Lines();
  void Flush(bool input);

 private:
  struct Step {
    std::string pattern;
    std::string reply;
    int delay_ms;
    bool drop;
  };
  struct Arrival {
    long long at_ms;
    std::string bytes;
    bool drop;
  };
  void Advance();
  void Arrive();

  std::vector<Step> steps_;
  size_t next_step_ = 0;
  size_t scan_pos_ = 0;
  std::deque<Arrival> arrivals_;
  std::array<int, static_cast<size_t>(Call::Count)> calls_{};
  std::array<int, static_cast<size_t>(Call::Count)> fail_at_{};
  FakeLine* previous_;
  PlatformCalls previous_platform_;
};
