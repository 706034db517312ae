#include "serial/port_lock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_calls.h"

namespace {

std::string g_held;  // the lock file we made, empty when none

// How long an empty lock is given to be written: this many looks, a pause apart.
constexpr int kEmptyLockLooks = 5;
constexpr int kEmptyLockPauseMs = 200;

enum class LockState { Missing, Empty, NoPid, Pid };

// What a lock file holds; the pid in *pid for LockState::Pid. A file that cannot be opened
// counts as missing: linking again then tells whether it is there.
LockState ReadLock(const std::string& path, long* pid) {
  int fd = g_platform.OpenFile(path.c_str());
  if (fd < 0) return LockState::Missing;
  char text[32] = {};
  int n = g_platform.ReadFile(fd, text, static_cast<int>(sizeof text - 1));
  g_platform.CloseFile(fd);
  if (n == 0) return LockState::Empty;
  if (n < 0) return LockState::NoPid;
  char* end = nullptr;
  *pid = std::strtol(text, &end, 10);
  return end != text && *pid > 0 ? LockState::Pid : LockState::NoPid;
}

}  // namespace

std::string LockNameFor(const std::string& device_path) {
  std::string name;
  if (device_path.compare(0, 5, "/dev/") == 0) {
    name = device_path.substr(5);
  } else {
    size_t slash = device_path.rfind('/');
    name = slash == std::string::npos ? device_path : device_path.substr(slash + 1);
  }
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

std::string LockPathFor(const char* dir, const char* device_path) {
  char resolved[4096];
  bool ok = g_platform.ResolvePath(device_path, resolved, static_cast<int>(sizeof resolved)) == 0;
  return std::string(dir) + "/" + LockNameFor(ok ? resolved : device_path);
}

int LockPort(const char* dir, const char* device_path, long accept_pid, long* holder) {
  if (!dir || std::strcmp(dir, "none") == 0) return 0;
  std::string lock = LockPathFor(dir, device_path);
  long me = g_platform.ProcessId();
  std::string temp = std::string(dir) + "/LTMP." + std::to_string(me);
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", me);
  g_platform.RemoveFile(temp.c_str());
  int fd = g_platform.CreateFile(temp.c_str());
  if (fd < 0) return -2;
  bool written = g_platform.WriteFile(fd, text, 11) == 0;
  if (g_platform.CloseFile(fd) != 0 || !written) {
    g_platform.RemoveFile(temp.c_str());
    return -2;
  }
  int result = -2;
  int empty_looks = 0;
  for (int attempt = 0; attempt < 5;) {
    int linked = g_platform.LinkFile(temp.c_str(), lock.c_str());
    if (linked == 0) {
      g_held = lock;
      result = 0;
      break;
    }
    if (linked < 0) break;
    long pid = 0;
    LockState state = ReadLock(lock, &pid);
    if (state == LockState::Empty && empty_looks < kEmptyLockLooks) {
      ++empty_looks;
      g_platform.SleepMs(kEmptyLockPauseMs);
      if (g_platform.StopSignal()) break;  // not long enough to call it stale
      continue;
    }
    if (state == LockState::Pid) {
      if (pid == me) {  // ours already
        g_held = lock;
        result = 0;
        break;
      }
      if (accept_pid > 1 && pid == accept_pid) {  // our parent's: used, left to it
        result = 0;
        break;
      }
      if (g_platform.ProcessExists(pid)) {
        *holder = pid;
        result = -1;
        break;
      }
    }
    // Stale: its process is gone, it names none, or it stayed empty.
    if (state != LockState::Missing) g_platform.RemoveFile(lock.c_str());
    ++attempt;
  }
  g_platform.RemoveFile(temp.c_str());
  return result;
}

void UnlockPort() {
  if (g_held.empty()) return;
  // Only a lock that still names us is ours to remove.
  long pid = 0;
  if (ReadLock(g_held, &pid) == LockState::Pid && pid == g_platform.ProcessId()) {
    g_platform.RemoveFile(g_held.c_str());
  }
  g_held.clear();
}
