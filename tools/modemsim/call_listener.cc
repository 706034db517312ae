/*
 * Turns one TCP connection at a time into a phone call on the simulated line. The caller of Poll
 * drives everything. Each turn takes new connections, reads the caller's bytes, rings if due, lets
 * the modem run, and only then looks at whether the call was answered or hung up. Program output
 * comes back through the on_caller_data callback, is gathered in to_caller_ and sent after the
 * modem's turn. Sockets the server closes itself linger in closing_ until the peer is done or time
 * runs out.
 */
#include "tools/modemsim/call_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// Ready to read now (or at its end).
bool Readable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

}  // namespace

int ListenOnLoopback(int port, int* bound) {
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server < 0) return -1;
  int one = 1;
  setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  // Port 0 leaves the choice to the kernel, and getsockname below reads the chosen port back into
  // addr.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, never another address
  socklen_t size = sizeof addr;
  // A few waiting connections, so that a second caller is told the line is busy.
  if (bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(server, 4) != 0 ||
      getsockname(server, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    // close may overwrite errno, and callers are promised the error of the call that failed.
    int e = errno;
    close(server);
    errno = e;
    return -1;
  }
  *bound = ntohs(addr.sin_port);
  return server;
}

CallListener::CallListener(ModemSimulator& sim, int server, CallListenerOptions options)
    : sim_(sim), server_(server), options_(std::move(options)) {
  sim_.on_caller_data = [this](const char* data, size_t n) {
    if (caller_ >= 0) to_caller_.append(data, n);
  };
}

CallListener::~CallListener() {
  // The callback holds this object's address, so it must be gone before the object is.
  sim_.on_caller_data = nullptr;
  if (caller_ >= 0) close(caller_);
  for (auto& c : closing_) close(c.first);
  close(server_);
}

void CallListener::Event(const std::string& text) {
  if (on_event) on_event(text);
}

void CallListener::ToCaller(const std::string& bytes) {
  std::string wire = options_.telnet ? telnet_.ToClient(bytes) : bytes;
  size_t done = 0;
  while (done < wire.size()) {
    // MSG_NOSIGNAL makes a vanished caller an error return here instead of a SIGPIPE that would
    // end the process.
    ssize_t n = send(caller_, wire.data() + done, wire.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the caller is gone; the next read tells
    done += static_cast<size_t>(n);
  }
}

void CallListener::Close(int fd) {
  shutdown(fd, SHUT_WR);
  closing_.emplace_back(fd, Clock::now() + std::chrono::seconds(2));
}

void CallListener::FinishClosing() {
  for (size_t i = 0; i < closing_.size();) {
    int fd = closing_[i].first;
    char buf[512];
    // Starting at 1 means "still open": a socket with nothing to read skips recv and stays until
    // its deadline.
    ssize_t n = 1;
    while (Readable(fd) && (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    if (n <= 0 || Clock::now() >= closing_[i].second) {
      close(fd);
      // The next entry moves into place i, so i must not advance here.
      closing_.erase(closing_.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

void CallListener::Accept() {
  while (Readable(server_)) {
    int fd = accept4(server_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (caller_ >= 0 || sim_.off_hook()) {
      const char busy[] = "\r\nBUSY\r\n";
      (void)!send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL);
      Event("-- another call: BUSY");
      Close(fd);
      continue;
    }
    caller_ = fd;
    Event("-- call");
    // Options agreed with the last caller must not carry over to this one.
    telnet_ = TelnetCodec();
    if (options_.telnet) {
      std::string hello = telnet_.Greeting();
      (void)!send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    }
    to_caller_.clear();
    answered_ = false;
    hangups_before_ = sim_.hangups();
    rings_ = 0;
    // Due at once, so the first ring comes in the same turn of Poll.
    next_ring_ = Clock::now();
  }
}

void CallListener::FromCaller() {
  if (!Readable(caller_)) return;
  char buf[4096];
  ssize_t n = recv(caller_, buf, sizeof buf, 0);
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    // The caller hung up. An answered call loses its carrier; a ringing one just stops.
    close(caller_);
    caller_ = -1;
    Event("-- caller hung up");
    if (sim_.off_hook()) sim_.DropCarrier();
    sim_.ForgetCallerSaw();
    return;
  }
  if (!options_.telnet) {
    sim_.CallerSends(std::string(buf, static_cast<size_t>(n)));
    return;
  }
  std::string replies;
  // The modes before this read, to compare with those after it; a mode switched on and off again
  // within one read reports nothing.
  bool binary_in = telnet_.they_do(TelnetCodec::kBinary), binary_out = telnet_.we_do(TelnetCodec::kBinary);
  std::string keys = telnet_.FromClient(buf, static_cast<size_t>(n), &replies);
  // Sent directly, because ToCaller would double the 0xFF bytes that start the commands.
  if (!replies.empty()) (void)!send(caller_, replies.data(), replies.size(), MSG_NOSIGNAL);
  if (binary_in != telnet_.they_do(TelnetCodec::kBinary)) Event(binary_in ? "-- telnet: text from the caller" : "-- telnet: binary from the caller");
  if (binary_out != telnet_.we_do(TelnetCodec::kBinary)) Event(binary_out ? "-- telnet: text to the caller" : "-- telnet: binary to the caller");
  sim_.CallerSends(keys);  // before the answer, keys go nowhere
}

void CallListener::EndCall(const std::string& result) {
  // The program's last output has to come before the modem's result.
  if (!to_caller_.empty()) ToCaller(to_caller_);
  to_caller_.clear();
  ToCaller("\r\n" + result + "\r\n");
  Event("-- the caller's modem says " + result);
  Close(caller_);
  caller_ = -1;
  sim_.ForgetCallerSaw();
}

bool CallListener::Poll() {
  Accept();
  if (caller_ >= 0) FromCaller();
  if (caller_ >= 0 && !answered_ && Clock::now() >= next_ring_) {
    sim_.Ring();
    // Caller ID comes between the first and the second ring, as on an analogue line.
    if (++rings_ == 1 && !options_.caller_id.empty()) sim_.Says("\r\nNMBR = " + options_.caller_id + "\r\n");
    // Counted from now, so a late turn delays the next ring and does not bunch two together.
    next_ring_ = Clock::now() + std::chrono::milliseconds(options_.ring_ms);
  }
  if (!sim_.Poll(10)) return false;
  if (caller_ >= 0) {
    // A hang-up counts even when the answer and the hang-up came within one turn.
    if (!answered_) answered_ = sim_.off_hook() || sim_.hangups() != hangups_before_;
    // If hangups_before_ is 3 and the count is now 4 with the line on hook, the call was answered
    // and ended within this turn, and the caller still gets NO CARRIER.
    if (answered_ && !sim_.off_hook()) {
      EndCall("NO CARRIER");
    } else if (!to_caller_.empty()) {
      ToCaller(to_caller_);
      to_caller_.clear();
    }
  }
  FinishClosing();
  return true;
}
