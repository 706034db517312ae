#include "serial/port_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_held;  // the lock file we made, empty when none
// Where it is and what it locks, for taking it back after PassLockTo.
std::string g_dir;
std::string g_device;
long g_passed_to = 0;  // the pid our lock names while a link program runs, else 0

// Writes a lock naming pid under a temporary name in dir. Returns its path, or "" on failure.
std::string WriteTempLock(const std::string& dir, long pid) {
  std::string temp = dir + "/LTMP." + std::to_string(getpid());
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return "";
  bool written = write(fd, text, 11) == 11;
  if (close(fd) != 0 || !written) {
    unlink(temp.c_str());
    return "";
  }
  return temp;
}

// The pid a lock file names, or 0 when it names none that could be alive.
long ReadLockPid(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? -1 : 0;
  char text[32] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 ? pid : 0;
}

bool ProcessAlive(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

const char* LockPathFor(const char* dir, const char* device_path) {
  static std::string path;
  const char* slash = std::strrchr(device_path, '/');
  path = std::string(dir) + "/LCK.." + (slash ? slash + 1 : device_path);
  return path.c_str();
}

int LockPort(const char* dir, const char* device_path, long* holder) {
  if (!dir || std::strcmp(dir, "none") == 0) return 0;
  std::string lock = LockPathFor(dir, device_path);
  std::string temp = WriteTempLock(dir, getpid());
  if (temp.empty()) return -2;
  int result = -2;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (link(temp.c_str(), lock.c_str()) == 0) {
      g_held = lock;
      g_dir = dir;
      g_device = device_path;
      result = 0;
      break;
    }
    if (errno != EEXIST) break;
    long pid = ReadLockPid(lock.c_str());
    if (pid == getpid()) {  // ours already
      g_held = lock;
      g_dir = dir;
      g_device = device_path;
      result = 0;
      break;
    }
    if (pid > 0 && ProcessAlive(pid)) {
      *holder = pid;
      result = -1;
      break;
    }
    if (pid != -1) unlink(lock.c_str());  // stale: its process is gone, or it names none
  }
  unlink(temp.c_str());
  return result;
}

int PassLockTo(long pid) {
  if (g_held.empty()) return -1;
  std::string temp = WriteTempLock(g_dir, pid);
  if (temp.empty()) return -1;
  // rename() replaces the file in one step: at no moment is the port unlocked.
  if (rename(temp.c_str(), g_held.c_str()) != 0) {
    unlink(temp.c_str());
    return -1;
  }
  g_passed_to = pid;
  return 0;
}

int TakeLockBack(long* holder) {
  if (g_passed_to == 0) return 0;
  g_passed_to = 0;
  std::string dir = g_dir;
  std::string device = g_device;
  g_held.clear();
  // The program has been waited for, so a lock that still names it is stale: LockPort
  // replaces it, makes a removed one anew, and gives way to a live holder.
  return LockPort(dir.c_str(), device.c_str(), holder);
}

void UnlockPort() {
  if (g_held.empty()) return;
  // Only a lock that still names us is ours to remove.
  if (ReadLockPid(g_held.c_str()) == getpid()) unlink(g_held.c_str());
  g_held.clear();
  g_passed_to = 0;
}
