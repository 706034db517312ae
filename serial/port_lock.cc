#include "serial/port_lock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/failure_reason.h"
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
// How long another taker may hold a lock file while it replaces it: this many looks, a pause
// apart. Longer, and something else holds it for its own reasons.
constexpr int kBusyLockLooks = 10;
constexpr int kBusyLockPauseMs = 100;
// The largest file that is read as a lock: ours holds 11 bytes, others' a few more.
constexpr int kLockFileMax = 128;

// Missing: nothing there. Foreign: something that is no lock file (see OpenLockFile).
enum class LockState { Missing, Foreign, Empty, NoPid, Pid };

// A lock file as found; fd stays open for replacing or removing that very file.
struct FoundLock {
  LockState state = LockState::Missing;
  long pid = 0;
  int fd = -1;
  ~FoundLock() {
    if (fd >= 0) g_platform.CloseFile(fd);  // and with it our flock, if we took one
  }
};

// Looks at the lock file at path.
void ReadLock(const std::string& path, FoundLock* found) {
  int fd = g_platform.OpenLockFile(path.c_str(), kLockFileMax);
  if (fd == -1) return;
  if (fd < 0) {
    found->state = LockState::Foreign;
    return;
  }
  found->fd = fd;
  char text[kLockFileMax + 2] = {};
  int n = g_platform.ReadFile(fd, text, kLockFileMax + 1);
  if (n > kLockFileMax) {
    found->state = LockState::Foreign;  // it grew since it was opened
    return;
  }
  if (n == 0) {
    found->state = LockState::Empty;
    return;
  }
  found->state = LockState::NoPid;
  if (n < 0) return;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  if (end != text && pid > 0) {
    found->state = LockState::Pid;
    found->pid = pid;
  }
}

// Locks (flock) the found file and checks that it is still the one at path: then, and while
// fd stays open, no other veldan can replace or remove it. Returns 1 when so, 0 when it was
// replaced or removed since it was read, -1 when another process holds the flock.
int HoldFoundLock(const FoundLock& found, const std::string& path) {
  if (g_platform.TryLockFile(found.fd) != 0) return -1;
  return g_platform.SameFile(found.fd, path.c_str()) ? 1 : 0;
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
//
// Our lock is written in full under a temporary name first, so that no one ever reads a
// half-written one. Linking it into place succeeds only where no lock is. A stale lock is
// replaced by renaming ours over it, and only by the taker that holds it locked (flock) and
// has seen it is still the file at that name: of any number of takers that found it stale,
// one replaces it, and the others find the fresh lock of a live process when they look again.
// Programs that know nothing of the flock (pppd, cu) remove a stale lock by name and create
// their own; against them the window is the moment between our last look and the rename.
int TakeLock(const std::string& lock, const std::string& dir, long accept_pid, long* holder) {
  long me = g_platform.ProcessId();
  std::string temp = WriteTempLock(dir, me);
  if (temp.empty()) return -2;
  enum { kLooking, kOurs, kUsed, kHeld, kFailed } outcome = kLooking;
  int empty_looks = 0;
  int busy_looks = 0;
  for (int attempt = 0; attempt < 5 && outcome == kLooking;) {
    int linked = g_platform.LinkFile(temp.c_str(), lock.c_str());
    if (linked != 1) {
      outcome = linked == 0 ? kOurs : kFailed;
      break;
    }
    int pause_ms = 0;
    {
      FoundLock found;
      ReadLock(lock, &found);
      if (found.state == LockState::Missing) {  // removed meanwhile: link again
        ++attempt;
        continue;
      }
      if (found.state == LockState::Foreign) {
        // Anyone may put things in the lock folder: what is no lock file is never opened
        // further, nor removed, and the port is someone else's.
        SetFailureReason("%s is no lock file; the port counts as locked.", lock.c_str());
        *holder = 0;
        outcome = kHeld;
        break;
      }
      if (found.state == LockState::Pid) {
        if (found.pid == me) {
          outcome = kOurs;
          break;
        }
        if (accept_pid > 1 && found.pid == accept_pid) {  // our parent's: used, left to it
          outcome = kUsed;
          break;
        }
        if (g_platform.ProcessExists(found.pid)) {
          *holder = found.pid;
          outcome = kHeld;
          break;
        }
      }
      if (found.state == LockState::Empty && empty_looks < kEmptyLockLooks) {
        ++empty_looks;
        pause_ms = kEmptyLockPauseMs;
      } else {
        // Stale: its process is gone, it names none, or it stayed empty.
        int held = HoldFoundLock(found, lock);
        if (held < 0 && busy_looks == kBusyLockLooks) {
          SetFailureReason("%s stays locked by another process; the port counts as locked.", lock.c_str());
          *holder = 0;
          outcome = kHeld;
          break;
        }
        if (held < 0) {  // another taker is replacing it
          ++busy_looks;
          pause_ms = kBusyLockPauseMs;
        } else if (held == 0) {  // replaced meanwhile: look again
          ++attempt;
          continue;
        } else {
          // Ours takes its place in one step: at no moment is the port unlocked.
          outcome = g_platform.RenameFile(temp.c_str(), lock.c_str()) == 0 ? kOurs : kFailed;
          break;
        }
      }
    }
    // The file is let go while we wait, so that its writer (or its taker) can finish.
    g_platform.SleepMs(pause_ms);
    if (g_platform.StopSignal()) break;  // not long enough to judge it
  }
  g_platform.RemoveFile(temp.c_str());
  if (outcome == kOurs) {
    g_held = lock;
    g_dir = dir;
  }
  if (outcome == kOurs || outcome == kUsed) return 0;
  return outcome == kHeld ? -1 : -2;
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
  // Only a lock that still names us (or the program that ended) is ours to remove; held while
  // we remove it, so that a taker who judged the ended program's lock stale cannot have put
  // its own in its place meanwhile.
  FoundLock found;
  ReadLock(g_held, &found);
  if (found.state == LockState::Pid && (found.pid == g_platform.ProcessId() || found.pid == g_ended) &&
      HoldFoundLock(found, g_held) == 1) {
    g_platform.RemoveFile(g_held.c_str());
  }
  g_held.clear();
  g_passed_to = 0;
  g_ended = 0;
}
