// A datagram socket of the test's own that stands in for the service manager's notify socket
// or the journal's socket: it keeps every message sent to it, in order.
#pragma once

#include <string>
#include <vector>

class DatagramSink {
 public:
  // Binds a socket at path (removed first when it exists).
  explicit DatagramSink(const std::string& path);
  ~DatagramSink();
  const std::string& path() const { return path_; }
  // Every message that came since the last call, oldest first; waits up to wait_ms for the
  // first one.
  std::vector<std::string> Take(int wait_ms = 0);

 private:
  std::string path_;
  int fd_ = -1;
};

// The fields of a journal entry in the native protocol, "NAME=value" each, in order.
std::vector<std::string> JournalFields(const std::string& entry);

// The value of name in fields, or "<none>".
std::string JournalField(const std::vector<std::string>& fields, const std::string& name);
