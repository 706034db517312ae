#include "serial/port_lock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_calls.h"

namespace {

std::string g_held;  // the lock file we made, empty when none
// The lock's directory, for taking it back after PassLockTo.
std::string g_dir;
long g_passed_to = 0;  // the pid our lock names while a link program runs, else 0
long g_ended = 0;      // a program that has ended while its lock could not be made ours again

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

// Writes a lock naming pid under a temporary name in dir. Returns its path, or "" on failure.
std::string WriteTempLock(const std::string& dir, long pid) {
  std::string temp = dir + "/LTMP." + std::to_string(g_platform.ProcessId());
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  g_platform.RemoveFile(temp.c_str());
  int fd = g_platform.CreateFile(temp.c_str());
  if (fd < 0) return "";
  bool written = g_platform.WriteFile(fd, text, 11) == 0;
  if (g_platform.CloseFile(fd) != 0 || !written) {
    g_platform.RemoveFile(temp.c_str());
    return "";
  }
  return temp;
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

namespace {

// Takes the lock file lock in dir; LockPort's results.
int TakeLock(const std::string& lock, const std::string& dir, long accept_pid, long* holder) {
  long me = g_platform.ProcessId();
  std::string temp = WriteTempLock(dir, me);
  if (temp.empty()) return -2;
  int result = -2;
  int empty_looks = 0;
  for (int attempt = 0; attempt < 5;) {
    int linked = g_platform.LinkFile(temp.c_str(), lock.c_str());
    if (linked == 0) {
      g_held = lock;
      g_dir = dir;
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
        g_dir = dir;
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

}  // namespace

int LockPort(const char* dir, const char* device_path, long accept_pid, long* holder) {
  if (!dir || std::strcmp(dir, "none") == 0) return 0;
  return TakeLock(LockPathFor(dir, device_path), dir, accept_pid, holder);
}

int PassLockTo(long pid) {
  if (g_held.empty()) return -1;
  std::string temp = WriteTempLock(g_dir, pid);
  if (temp.empty()) return -1;
  // The rename replaces the file in one step: at no moment is the port unlocked.
  if (g_platform.RenameFile(temp.c_str(), g_held.c_str()) != 0) {
    g_platform.RemoveFile(temp.c_str());
    return -1;
  }
  g_passed_to = pid;
  return 0;
}

int TakeLockBack(long* holder) {
  if (g_passed_to == 0) return 0;
  long program = g_passed_to;
  g_passed_to = 0;
  std::string held = g_held;
  g_held.clear();
  // The program has been waited for, so a lock that still names it is stale: it is replaced,
  // a removed one made anew, and a live holder given way to. The same file as before, even
  // when the port's link leads elsewhere by now.
  int r = TakeLock(held, g_dir, 0, holder);
  if (r == -2) {
    // Not ours again, but still naming the program that ended: UnlockPort clears it.
    g_held = held;
    g_ended = program;
  }
  return r;
}

void UnlockPort() {
  if (g_held.empty()) return;
  // Only a lock that still names us is ours to remove.
  long pid = 0;
  if (ReadLock(g_held, &pid) == LockState::Pid && (pid == g_platform.ProcessId() || pid == g_ended)) {
    g_platform.RemoveFile(g_held.c_str());
  }
  g_held.clear();
  g_passed_to = 0;
  g_ended = 0;
}
