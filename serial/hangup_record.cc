#include "serial/hangup_record.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform_calls.h"
#include "serial/serial_port.h"

namespace {

// The folder of the records, "" for none.
std::string RecordFolder() {
  const char* dir = std::getenv("VELDAN_RUN_DIR");
  return dir ? dir : "/run/veldan";
}

// The device's path with its links resolved, "" when it cannot be.
std::string ResolvedDevice() {
  char buf[4096];
  if (g_platform.ResolvePath(ComDevicePath(), buf, static_cast<int>(sizeof buf)) != 0) return "";
  return buf;
}

// The record's file for a resolved device path: "/dev/pts/3" gives "<folder>/pts_3.hangup",
// a device elsewhere its whole path ("/srv/tty" gives "srv_tty.hangup").
std::string RecordPath(const std::string& folder, const std::string& device) {
  std::string name = device.substr(device.rfind("/dev/", 0) == 0 ? 5 : 1);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return folder + "/" + name + ".hangup";
}

}  // namespace

void NoteConfirmedHangup() {
  std::string folder = RecordFolder();
  std::string device = ResolvedDevice();
  if (folder.empty() || device.empty()) return;
  g_platform.MakeDirectory(folder.c_str());
  std::string path = RecordPath(folder, device);
  std::string temp = path + ".new";
  std::string text = std::to_string(g_platform.BootMs()) + " " + device + "\n";
  g_platform.RemoveFile(temp.c_str());  // left by a run that ended in between
  int fd = g_platform.CreateFile(temp.c_str());
  if (fd < 0) return;
  bool written = g_platform.WriteFile(fd, text.data(), static_cast<int>(text.size())) == 0;
  if (g_platform.CloseFile(fd) != 0 || !written || g_platform.RenameFile(temp.c_str(), path.c_str()) != 0) {
    g_platform.RemoveFile(temp.c_str());
  }
}

int TakeRecentHangup() {
  std::string folder = RecordFolder();
  std::string device = ResolvedDevice();
  if (folder.empty() || device.empty()) return 0;
  std::string path = RecordPath(folder, device);
  int fd = g_platform.OpenFile(path.c_str());
  if (fd < 0) return 0;
  char text[4200];
  int size = 0;
  for (int n; size < static_cast<int>(sizeof text) - 1 &&
              (n = g_platform.ReadFile(fd, text + size, static_cast<int>(sizeof text) - 1 - size)) != 0;) {
    if (n < 0) {
      size = -1;
      break;
    }
    size += n;
  }
  bool closed = g_platform.CloseFile(fd) == 0;
  // Used once: a record that stays could vouch for a later run that no hang-up preceded.
  if (g_platform.RemoveFile(path.c_str()) != 0 || !closed || size <= 0) return 0;
  text[size] = '\0';
  char* end = nullptr;
  long long at = std::strtoll(text, &end, 10);
  if (end == text || *end != ' ') return 0;
  std::string recorded(end + 1);
  if (recorded != device + "\n") return 0;
  long long age = g_platform.BootMs() - at;
  return age >= 0 && age <= kHangupRecordFreshMs ? 1 : 0;
}
