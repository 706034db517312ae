#include "tools/modemsim/gadget_line.h"

#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int DtrInLogRecord(const std::string& record, const std::string& tag) {
  size_t at = record.find(tag);
  if (at == std::string::npos) return -1;
  const char* hex = record.c_str() + at + tag.size();
  char* end = nullptr;
  long value = std::strtol(hex, &end, 16);
  if (end == hex) return -1;
  return static_cast<int>(value & 1);
}

GadgetLine::GadgetLine(std::string device, const std::string& kernel_log) : device_(std::move(device)) {
  std::string name = device_.substr(device_.rfind('/') + 1);
  tag_ = "acm " + name + " req21.22 v";
  log_fd_ = open(kernel_log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Only what happens from now on counts.
  if (log_fd_ >= 0) lseek(log_fd_, 0, SEEK_END);
}

GadgetLine::~GadgetLine() {
  if (log_fd_ >= 0) close(log_fd_);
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
