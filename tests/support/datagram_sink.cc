/*
 * Receives datagrams on a Unix socket for a test and splits journal entries into fields. The
 * constructor binds, Take drains what has queued up, and JournalFields and JournalField pick a
 * message apart. After a failed bind fd_ is -1 and Take returns nothing.
 */
#include "tests/support/datagram_sink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

DatagramSink::DatagramSink(const std::string& path) : path_(path) {
  unlink(path.c_str());
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (path[0] == '@') addr.sun_path[0] = '\0';
  // An abstract name is every byte up to size, so it takes no closing NUL: "@ab" adds 3 to the
  // offset, "/ab" adds 4.
  socklen_t size = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + path.size() + (path[0] == '@' ? 0 : 1));
  if (bind(fd_, reinterpret_cast<struct sockaddr*>(&addr), size) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

DatagramSink::~DatagramSink() {
  if (fd_ >= 0) close(fd_);
  if (path_[0] != '@') unlink(path_.c_str());
}

std::vector<std::string> DatagramSink::Take(int wait_ms) {
  std::vector<std::string> out;
  if (fd_ < 0) return out;
  for (;;) {
    struct pollfd p = {fd_, POLLIN, 0};
    // Only the wait for the first message may block; after that a timeout of 0 drains the queue.
    if (poll(&p, 1, out.empty() ? wait_ms : 0) <= 0) return out;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return out;
    out.emplace_back(buf, static_cast<size_t>(n));
  }
}

std::vector<std::string> JournalFields(const std::string& entry) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < entry.size()) {
    size_t end = entry.find('\n', at);
    if (end == std::string::npos) break;
    std::string head = entry.substr(at, end - at);
    if (head.find('=') != std::string::npos) {
      fields.push_back(head);
      at = end + 1;
      continue;
    }
    // NAME, newline, 64-bit little-endian size, the bytes, newline.
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(entry[end + 1 + static_cast<size_t>(i)]);
    // Eight size bytes follow the newline at end, so the value starts at end + 9. With "MESSAGE"
    // and size 3, end is 7, the value is at 16 to 18 and the next field at 20.
    fields.push_back(head + "=" + entry.substr(end + 9, size));
    at = end + 9 + size + 1;
  }
  return fields;
}

std::string JournalField(const std::vector<std::string>& fields, const std::string& name) {
  for (const std::string& f : fields) {
    // The "=" in the prefix keeps a name from matching a longer one that begins with it.
    if (f.rfind(name + "=", 0) == 0) return f.substr(name.size() + 1);
  }
  return "<none>";
}
