#include "tools/modemsim/gadget_line.h"

#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

int DtrInLogRecord(const std::string& record, const std::string& tag) {
  size_t at = record.find(tag);
  if (at == std::string::npos) return -1;
  const char* hex = record.c_str() + at + tag.size();
  char* end = nullptr;
  long value = std::strtol(hex, &end, 16);
  if (end == hex) return -1;
  return static_cast<int>(value & 1);
}

bool BulkOutInMonitorLine(const std::string& line, std::string* tag, bool* completed, std::string* bytes) {
  std::istringstream in(line);
  std::string time, type, address, status, length;
  if (!(in >> *tag >> time >> type >> address >> status >> length)) return false;
  if (address.rfind("Bo:", 0) != 0 || (type != "S" && type != "C")) return false;
  *completed = type == "C";
  bytes->clear();
  if (*completed) return status == "0";
  std::string mark, word;
  if (!(in >> mark) || mark != "=") return true;
  while (in >> word) {
    for (size_t i = 0; i + 1 < word.size(); i += 2) {
      bytes->push_back(static_cast<char>(std::strtol(word.substr(i, 2).c_str(), nullptr, 16)));
    }
  }
  return true;
}

GadgetLine::GadgetLine(std::string device, const std::string& kernel_log, const std::string& usb_monitor)
    : device_(std::move(device)) {
  std::string name = device_.substr(device_.rfind('/') + 1);
  tag_ = "acm " + name + " req21.22 v";
  log_fd_ = open(kernel_log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Only what happens from now on counts.
  if (log_fd_ >= 0) lseek(log_fd_, 0, SEEK_END);
  monitor_fd_ = open(usb_monitor.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

GadgetLine::~GadgetLine() {
  if (log_fd_ >= 0) close(log_fd_);
  if (monitor_fd_ >= 0) close(monitor_fd_);
}

std::string GadgetLine::LostWhileClosed(bool side_closed) {
  std::string lost;
  if (monitor_fd_ < 0) return lost;
  char buf[4096];
  ssize_t n;
  while ((n = read(monitor_fd_, buf, sizeof buf)) > 0) monitor_text_.append(buf, static_cast<size_t>(n));
  size_t end;
  while ((end = monitor_text_.find('\n')) != std::string::npos) {
    std::string line = monitor_text_.substr(0, end);
    monitor_text_.erase(0, end + 1);
    std::string tag, bytes;
    bool completed = false;
    if (!BulkOutInMonitorLine(line, &tag, &completed, &bytes)) continue;
    if (!completed) {
      sent_.emplace_back(tag, bytes);
      continue;
    }
    for (auto it = sent_.begin(); it != sent_.end(); ++it) {
      if (it->first != tag) continue;
      // Completed while the side was closed: a read queued before the close took it, and
      // the gadget dropped it. Completed while open, it reached the tty.
      if (side_closed) lost += it->second;
      sent_.erase(it);
      break;
    }
  }
  // Transfers that never complete (the bus reset) are not kept for ever.
  if (sent_.size() > 64) sent_.erase(sent_.begin(), sent_.begin() + 32);
  return lost;
}

int GadgetLine::Open() {
  int fd = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct termios tio;
  if (tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

std::vector<bool> GadgetLine::DtrChanges() {
  std::vector<bool> changes;
  if (log_fd_ < 0) return changes;
  // One record per read; EAGAIN when none is left, EPIPE when older records were
  // overwritten (the read then goes on with the next one).
  char record[2048];
  for (;;) {
    ssize_t n = read(log_fd_, record, sizeof record - 1);
    if (n < 0 && errno == EPIPE) continue;
    if (n <= 0) break;
    int dtr = DtrInLogRecord(std::string(record, static_cast<size_t>(n)), tag_);
    if (dtr >= 0) changes.push_back(dtr == 1);
  }
  return changes;
}
