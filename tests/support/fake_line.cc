#include "tests/support/fake_line.h"

#include <errno.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "log/event_log.h"
#include "platform/journal.h"
#include "platform/login_records.h"
#include "platform/service_notify.h"
#include "serial/serial_port.h"
#include "settings/line_reader.h"
#include "settings/settings.h"

FakeLine* FakeLine::current = nullptr;

namespace {

FakeLine& F() { return *FakeLine::current; }

// Memory files get descriptors from here up.
constexpr int kMemoryFd = 1000;

int FakeOpenFile(const char* path) {
  if (F().Fails(Call::OpenFile)) return -1;
  auto it = F().memory_files.find(path);
  if (it == F().memory_files.end()) return kPosixPlatform.OpenFile(path);
  int fd = kMemoryFd + static_cast<int>(F().open_memory_files.size());
  while (F().open_memory_files.count(fd)) ++fd;
  F().open_memory_files[fd] = {&it->second, 0};
  return fd;
}
int FakeReadFile(int fd, char* buf, int size) {
  if (F().Fails(Call::ReadFile)) return -1;
  auto it = F().open_memory_files.find(fd);
  if (it == F().open_memory_files.end()) return kPosixPlatform.ReadFile(fd, buf, size);
  FakeLine::OpenMemoryFile& f = it->second;
  size_t n = std::min(static_cast<size_t>(size), f.content->size() - f.pos);
  std::memcpy(buf, f.content->data() + f.pos, n);
  f.pos += n;
  return static_cast<int>(n);
}
int FakeCloseFile(int fd) {
  bool fail = F().Fails(Call::CloseFile);
  int r = F().open_memory_files.erase(fd) ? 0 : kPosixPlatform.CloseFile(fd);
  return fail ? -1 : r;
}
int FakeOpenDevice(const char*) { return F().Open(); }
int FakeCloseDevice(int) {
  // Closed even when the close reports failure. Opening the port again opens the new
  // descriptor before the old one is closed.
  F().device_open = --F().open_devices > 0;
  return F().Fails(Call::CloseDevice) ? -1 : 0;
}
int FakeDeviceRead(int, char* byte, int timeout_ms) { return F().Read(byte, timeout_ms); }
int FakeDeviceWrite(int, const char* buf, int size, int timeout_ms) { return F().Write(buf, size, timeout_ms); }
int FakeModemLines(int) { return F().Lines(); }
int FakeSetDtr(int, bool on) { return F().SetDtr(on); }
int FakeSetLine(int, long speed, int flow) {
  static const char* const kFlow[] = {"none", "crtscts", "xonxoff"};
  F().actions.push_back("line " + std::to_string(speed) + (flow >= 0 ? std::string(" ") + kFlow[flow] : ""));
  return F().Fails(Call::SetLine) ? -1 : 0;
}
int FakeFlushInput(int) {
  F().Flush(true);
  return F().Fails(Call::FlushInput) ? -1 : 0;
}
int FakeFlushOutput(int) {
  F().Flush(false);
  return F().Fails(Call::FlushOutput) ? -1 : 0;
}
long long FakeNowMs() { return F().now_ms + F().calendar_step_ms; }
// The clock since boot goes with the fake clock.
long long FakeBootMs() { return F().now_ms; }
void FakeSleepMs(int ms) {
  // A sleep cannot fail; the one thing that ends it early is a stop signal. A "failing" sleep
  // is one that such a signal cuts short halfway.
  if (F().Fails(Call::Sleep)) {
    long long at = F().now_ms + (ms > 0 ? ms / 2 : 0);
    if (F().stop_at_ms < 0 || F().stop_at_ms > at) F().stop_at_ms = at;
  }
  F().actions.push_back("sleep " + std::to_string(ms));
  if (ms <= 0 || F().StopSignal()) return;
  long long end = F().now_ms + ms;
  // A stop request ends the sleep early.
  if (F().stop_at_ms > F().now_ms && F().stop_at_ms < end) end = F().stop_at_ms;
  F().now_ms = end;
  if (F().on_sleep) F().on_sleep();
}
int FakeDeviceUsable(int) { return F().Fails(Call::DeviceUsable) || F().hung_up ? 0 : 1; }
int FakeWatchCarrier(int, bool on) {
  F().WatchCarrier(on);
  return F().Fails(Call::WatchCarrier) || F().hung_up ? -1 : 0;
}
int FakeRunCommand(const char* command_line, int port_fd, void (*started)(long pid), int stop_grace_ms) {
  return F().Run(command_line, port_fd, started, stop_grace_ms);
}
int FakeStartHelper(const char* name, const char* arg, const char* input, int input_size) {
  FakeLine& f = F();
  int ms = f.helper_ms;
  if (!f.helper_durations.empty()) {
    ms = f.helper_durations.front();
    f.helper_durations.pop_front();
  }
  FakeLine::HelperRun run{name, arg, std::string(input, static_cast<size_t>(input_size)), -1, f.now_ms,
                          f.now_ms + ms, std::nullopt};
  bool fails = f.Fails(Call::RunHelper);  // it could not start (the fork failed)
  // No reply left: the helper ends without one.
  if (!fails && !f.helper_replies.empty()) {
    run.reply = f.helper_replies.front();
    f.helper_replies.pop_front();
  }
  f.helper_runs.push_back(run);
  if (f.while_helper_runs) f.while_helper_runs();
  if (fails) return -1;
  return static_cast<int>(f.helper_runs.size() - 1);
}
// The helper ends at its ends_ms; a stop request kills it (at once, or after the grace) only
// while we wait for it, as the real seam does.
int FakeFinishHelper(int handle, char* output, int output_size, int wait_ms, int stop_grace_ms, bool keep_running) {
  FakeLine& f = F();
  FakeLine::HelperRun& run = f.helper_runs.at(static_cast<size_t>(handle));
  run.stop_grace_ms = stop_grace_ms;
  long long deadline = f.now_ms + (wait_ms > 0 ? wait_ms : 0);
  if (run.ends_ms > f.now_ms && f.stop_at_ms >= 0) {
    long long stop = std::max(f.now_ms, f.stop_at_ms);
    if (stop < run.ends_ms && stop <= deadline) {
      if (stop_grace_ms < 0) {
        f.now_ms = stop;
        return -1;
      }
      deadline = std::min(deadline, stop + stop_grace_ms);
      keep_running = false;
    }
  }
  if (run.ends_ms > deadline) {
    f.now_ms = deadline;
    return keep_running ? kHelperRunning : -1;
  }
  f.now_ms = std::max(f.now_ms, run.ends_ms);
  if (!run.reply) return -1;
  int n = static_cast<int>(run.reply->copy(output, static_cast<size_t>(output_size - 1)));
  output[n] = '\0';
  return n;
}
long long FakeMonotonicMs() { return F().now_ms; }
int FakeStopSignal() { return F().StopSignal(); }
int FakeAppendFile(const char* path) {
  return F().Fails(Call::AppendFile) ? -1 : kPosixPlatform.AppendFile(path);
}
// Lock files pass through to the real file system (tests use temporary folders).
int FakeCreateFile(const char* path) {
  return F().Fails(Call::CreateFile) ? -1 : kPosixPlatform.CreateFile(path);
}
int FakeWriteFile(int fd, const char* buf, int size) {
  return F().Fails(Call::WriteFile) ? -1 : kPosixPlatform.WriteFile(fd, buf, size);
}
int FakeLinkFile(const char* from, const char* to) {
  return F().Fails(Call::LinkFile) ? -1 : kPosixPlatform.LinkFile(from, to);
}
int FakeRenameFile(const char* from, const char* to) {
  return F().Fails(Call::RenameFile) ? -1 : kPosixPlatform.RenameFile(from, to);
}
int FakeRemoveFile(const char* path) {
  return F().Fails(Call::RemoveFile) ? -1 : kPosixPlatform.RemoveFile(path);
}
int FakeMakeDirectory(const char* path) { return kPosixPlatform.MakeDirectory(path); }
int FakeResolvePath(const char* path, char* buf, int size) {
  return F().Fails(Call::ResolvePath) ? -1 : kPosixPlatform.ResolvePath(path, buf, size);
}
// Others' lock files too; a test puts a FIFO or a link in place of one.
int FakeOpenLockFile(const char* path, int max_size) { return kPosixPlatform.OpenLockFile(path, max_size); }
int FakeSameFile(int fd, const char* path) { return kPosixPlatform.SameFile(fd, path); }
int FakeTryLockFile(int fd) { return kPosixPlatform.TryLockFile(fd); }
long FakeProcessId() { return F().pid; }
long FakeParentProcessId() { return F().parent_pid; }
// Real processes: the tests name their own, pid 1, or one that cannot exist.
int FakeProcessExists(long pid) { return kPosixPlatform.ProcessExists(pid); }
void FakeConsoleWrite(const char* text, size_t size) { F().console.append(text, size); }

constexpr PlatformCalls kFakePlatform = {
    .OpenFile = FakeOpenFile,
    .ReadFile = FakeReadFile,
    .CloseFile = FakeCloseFile,
    .OpenDevice = FakeOpenDevice,
    .CloseDevice = FakeCloseDevice,
    .DeviceRead = FakeDeviceRead,
    .DeviceWrite = FakeDeviceWrite,
    .ModemLines = FakeModemLines,
    .SetDtr = FakeSetDtr,
    .FlushInput = FakeFlushInput,
    .FlushOutput = FakeFlushOutput,
    .NowMs = FakeNowMs,
    .MonotonicMs = FakeMonotonicMs,
    .SleepMs = FakeSleepMs,
    .BootMs = FakeBootMs,
    .DeviceUsable = FakeDeviceUsable,
    .WatchCarrier = FakeWatchCarrier,
    .RunCommand = FakeRunCommand,
    .StopSignal = FakeStopSignal,
    .CreateFile = FakeCreateFile,
    .WriteFile = FakeWriteFile,
    .LinkFile = FakeLinkFile,
    .RenameFile = FakeRenameFile,
    .RemoveFile = FakeRemoveFile,
    .OpenLockFile = FakeOpenLockFile,
    .SameFile = FakeSameFile,
    .TryLockFile = FakeTryLockFile,
    .ResolvePath = FakeResolvePath,
    .MakeDirectory = FakeMakeDirectory,
    .ProcessId = FakeProcessId,
    .ParentProcessId = FakeParentProcessId,
    .ProcessExists = FakeProcessExists,
    .ConsoleWrite = FakeConsoleWrite,
    .SetLine = FakeSetLine,
    .StartHelper = FakeStartHelper,
    .FinishHelper = FakeFinishHelper,
    .AppendFile = FakeAppendFile,
};

}  // namespace

FakeLine::FakeLine()
    : now_ms(1'000'000'000'000LL),  // 9 September 2001
      pid(kPosixPlatform.ProcessId()),
      parent_pid(kPosixPlatform.ParentProcessId()),
      previous_(current),
      previous_platform_(g_platform) {
  current = this;
  g_platform = kFakePlatform;
  ResetSettings();
  InitDefaults();
  // Tests never touch the system's lock directory; the lock's own tests name a temporary one.
  SetSetting(g_settings.LOCK, "none");
  ComHandle = -1;
  CloseLog();
  std::memset(LineBuffer, 0, sizeof LineBuffer);
  // No journal, no service manager, no login records unless a test names its own.
  SetJournal(false, nullptr);
  SetNotifySocket(nullptr);
  SetLoginRecordFiles(nullptr, nullptr);
  SetFailedLoginFile(nullptr);
  // No hang-up records either: each test's line starts from an unknown modem.
  setenv("VELDAN_RUN_DIR", "", 1);
}

FakeLine::~FakeLine() {
  CloseLog();
  g_platform = previous_platform_;
  current = previous_;
}

FakeLine& FakeLine::On(const std::string& pattern, const std::string& reply, int delay_ms) {
  steps_.push_back({pattern, reply, delay_ms, false, false});
  return *this;
}

FakeLine& FakeLine::DropCarrierOn(const std::string& pattern, int delay_ms) {
  steps_.push_back({pattern, "", delay_ms, true, false});
  return *this;
}

FakeLine& FakeLine::HangUpOn(const std::string& pattern, int delay_ms) {
  steps_.push_back({pattern, "", delay_ms, true, true});
  return *this;
}

bool FakeLine::Fails(Call call) {
  size_t i = static_cast<size_t>(call);
  if (++calls_[i] != fail_at_[i]) return false;
  g_last_error = fail_error_[i] ? fail_error_[i] : kDefaultError;
  return true;
}

// Fires every step whose pattern the output now holds.
void FakeLine::Advance() {
  while (next_step_ < steps_.size()) {
    const Step& s = steps_[next_step_];
    size_t found = s.pattern.empty() ? scan_pos_ : written.find(s.pattern, scan_pos_);
    if (found == std::string::npos) return;
    scan_pos_ = found + s.pattern.size();
    long long at = now_ms + s.delay_ms;
    if (!arrivals_.empty() && arrivals_.back().at_ms > at) at = arrivals_.back().at_ms;
    arrivals_.push_back({at, s.reply, s.drop, s.hangup});
    ++next_step_;
  }
}

int FakeLine::Open() {
  if (Fails(Call::OpenDevice)) return -1;
  ++opens;
  bool reported = std::exchange(unreported_drop_, false);
  if (drop_reported_at_open && reported && carrier_watched) {
    // Hung up before OpenDevice could put its settings on; it closes the descriptor again.
    g_last_error = EIO;
    return -1;
  }
  device_open = ++open_devices > 0;
  hung_up = false;
  carrier_watched = false;  // OpenDevice turns CLOCAL on
  return kPortFd;
}

int FakeLine::SetDtr(bool on) {
  actions.push_back(on ? "dtr 1" : "dtr 0");
  if (Fails(Call::SetDtr)) return -1;
  if (hung_up) {
    g_last_error = EIO;
    return -1;
  }
  if (!on && dtr_drop_hangs_up) DropCarrier();
  return 0;
}

void FakeLine::DropCarrier() {
  if (carrier && (hung_up || !device_open)) unreported_drop_ = true;
  carrier = false;
}

// Applies carrier drops that are due, also behind bytes that have arrived and wait unread:
// the modem lines are no queue. A drop hangs the port up while CLOCAL is off, or on a line
// that models a pseudo-terminal.
void FakeLine::Arrive() {
  for (auto a = arrivals_.begin(); a != arrivals_.end() && a->at_ms <= now_ms;) {
    if (a->drop) {
      bool seen = !hung_up && device_open;
      DropCarrier();
      if (seen && (carrier_watched || drop_hangs_up || a->hangup)) hung_up = true;
      a = arrivals_.erase(a);
    } else if (a->bytes.empty() && a == arrivals_.begin()) {
      a = arrivals_.erase(a);
    } else {
      ++a;
    }
  }
}

void FakeLine::WatchCarrier(bool on) {
  actions.push_back(on ? "watch carrier" : "ignore carrier");
  if (hung_up) {
    g_last_error = EIO;
    return;
  }
  if (on && carrier_gone_at_start) carrier = false;
  carrier_watched = on;
}

int FakeLine::Run(const char* command_line, int port_fd, void (*started)(long pid), int stop_grace_ms) {
  commands.push_back(command_line);
  grace_ms = stop_grace_ms;
  actions.push_back("run on port " + std::to_string(port_fd));
  if (Fails(Call::RunCommand)) return -1;
  Advance();
  Arrive();
  if (port_fd >= 0 && (!carrier || hung_up)) program_on_dead_line = true;
  int result = command_result;
  if (real_commands) {
    result = kPosixPlatform.RunCommand(command_line, -1, started, stop_grace_ms);
  } else {
    if (started) started(kProgramPid);
    if (while_command_runs) while_command_runs();
  }
  // The session leader's exit hangs the port up; DTR drops and the modem ends the call.
  if (port_fd >= 0 && leader_exit_hangs_up) {
    hung_up = true;
    DropCarrier();
  }
  return result;
}

int FakeLine::Read(char* byte, int timeout_ms) {
  if (Fails(Call::DeviceRead)) return -1;
  if (StopSignal()) {
    g_last_error = EINTR;
    return -1;
  }
  Advance();
  long long until = now_ms + (timeout_ms > 0 ? timeout_ms : 0);
  for (;;) {
    Arrive();
    // A hung-up terminal reads end of file, at once.
    if (hung_up) {
      g_last_error = kErrorEndOfFile;
      return -1;
    }
    if (arrivals_.empty() || arrivals_.front().at_ms > until) {
      // A stop request ends the wait: the read fails.
      if (stop_at_ms >= 0 && stop_at_ms <= until) {
        now_ms = stop_at_ms > now_ms ? stop_at_ms : now_ms;
        g_last_error = EINTR;
        return -1;
      }
      now_ms = until;
      return 0;
    }
    Arrival& a = arrivals_.front();
    if (a.at_ms > now_ms) now_ms = a.at_ms;
    if (a.drop || a.bytes.empty()) continue;
    *byte = a.bytes[0];
    a.bytes.erase(0, 1);
    return 1;
  }
}

int FakeLine::Write(const char* buf, int size, int stall_ms) {
  Arrive();
  if (Fails(Call::DeviceWrite)) return -1;
  int done = 0;
  while (done < size) {
    if (StopSignal() || hung_up) {
      g_last_error = hung_up ? EIO : EINTR;
      return -1;
    }
    size_t n = std::min(static_cast<size_t>(size - done), output_room);
    if (write_chunk > 0) n = std::min(n, static_cast<size_t>(write_chunk));
    if (n == 0) {
      // Nothing drains: the write waits its whole time, unless a stop request ends it.
      long long until = now_ms + (stall_ms > 0 ? stall_ms : 0);
      if (stop_at_ms >= 0 && stop_at_ms <= until) {
        now_ms = std::max(now_ms, stop_at_ms);
        g_last_error = EINTR;
        return -1;
      }
      now_ms = until;
      return done;
    }
    if (output_room != SIZE_MAX) output_room -= n;
    now_ms += write_ms;
    written.append(buf + done, n);
    done += static_cast<int>(n);
    Advance();
  }
  return done;
}

int FakeLine::Lines() {
  if (Fails(Call::ModemLines)) return -1;
  Advance();
  Arrive();
  // A hung-up port answers no modem-line query (EIO); the query's fallback finds no carrier.
  if (hung_up) return 0;
  return (carrier ? LINE_CARRIER : 0) | (modem_lines ? LINE_MODEM_LINES : 0);
}

void FakeLine::Flush(bool input) {
  actions.push_back(input ? "flush in" : "flush out");
  if (!input) return;
  // Bytes that have arrived are dropped; those still on their way are not.
  for (Arrival& a : arrivals_) {
    if (a.at_ms <= now_ms && !a.drop) a.bytes.clear();
  }
  Arrive();
}
