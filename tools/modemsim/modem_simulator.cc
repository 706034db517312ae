#include "tools/modemsim/modem_simulator.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

ModemSimulator::ModemSimulator(int master_fd, ModemOptions options)
    : fd_(master_fd), options_(std::move(options)), last_rx_(Clock::now()) {
  dtr_mode_ = options_.dtr;
  WatchLine();
}

ModemSimulator::~ModemSimulator() {
  StopWatching();
  if (fd_ >= 0) close(fd_);
}

void ModemSimulator::WatchLine() {
  StopWatching();
  if (fd_ < 0) return;
  const char* name = ptsname(fd_);
  if (!name) return;
  probe_fd_ = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ >= 0 && inotify_add_watch(inotify_fd_, name, IN_OPEN | IN_CLOSE) < 0) {
    close(inotify_fd_);
    inotify_fd_ = -1;
  }
  opens_ = 0;
  dtr_low_ = false;
}

void ModemSimulator::StopWatching() {
  if (inotify_fd_ >= 0) close(inotify_fd_);
  if (probe_fd_ >= 0) close(probe_fd_);
  inotify_fd_ = probe_fd_ = -1;
}

void ModemSimulator::DtrDropped(const std::string& why) {
  Event("-- " + why);
  ++dtr_drops_;
  if (!off_hook_ || dtr_mode_ == 0) return;
  if (dtr_mode_ == 1) {
    // &D1: back to command state, the call stays up.
    if (!online_) return;
    online_ = false;
    plus_count_ = 0;
    Event("-> OK");
    ToDte("\r\nOK\r\n");
    return;
  }
  ++dtr_hangups_;
  OnHook("hung up by DTR");
}

void ModemSimulator::OnHook(const std::string& why) {
  online_ = false;
  dialling_ = false;
  plus_count_ = 0;
  if (!off_hook_) return;
  off_hook_ = false;
  ++hangups_;
  Event("-- " + why);
  // On a real line the hang-up is the carrier going.
  if (control_) CloseRealLine("carrier dropped");
}

void ModemSimulator::UseLineControl(LineControl* control, int reopen_ms) {
  control_ = control;
  reopen_ms_ = reopen_ms;
}

void ModemSimulator::CloseRealLine(const std::string& why) {
  if (fd_ < 0) return;
  Event("-- " + why);
  ++carrier_drops_;
  close(fd_);
  fd_ = -1;
  closed_at_ = Clock::now();
  online_ = false;
  line_.clear();
  plus_count_ = 0;
}

void ModemSimulator::FollowLineControl() {
  for (bool high : control_->DtrChanges()) {
    if (!high && !dtr_low_) {
      dtr_low_ = true;
      DtrDropped("DTR dropped");
    } else if (high && dtr_low_) {
      dtr_low_ = false;
      Event("-- DTR raised");
    }
  }
  std::string heard = control_->LostWhileClosed(fd_ < 0);
  if (fd_ >= 0 || dtr_low_) return;
  // On hook for a while: the DTE finds no carrier when it opens the port again after the
  // hang-up, and a DTE that holds DTR low keeps the line down. A modem on hook still hears
  // commands, but this side must be open to answer them: a command ends the wait.
  auto closed_for = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed_at_).count();
  if (closed_for < reopen_ms_ && heard.empty()) return;
  fd_ = control_->Open();
  if (fd_ < 0) return;
  Event("-- line open (carrier up)");
  auto now = Clock::now();
  for (char c : heard) FromDte(c, now);
}

void ModemSimulator::CheckDtr(bool drops) {
  if (!drops) {
    // A raise only: what comes after it must find DTR high.
    struct termios tio;
    if (dtr_low_ && probe_fd_ >= 0 && tcgetattr(probe_fd_, &tio) == 0 && cfgetospeed(&tio) != B0) {
      dtr_low_ = false;
      Event("-- DTR raised");
    }
    return;
  }
  bool last_closed = false;
  if (inotify_fd_ >= 0) {
    alignas(struct inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(inotify_fd_, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<struct inotify_event*>(p);
        if (e->mask & IN_OPEN) ++opens_;
        // A close of a port opened before we watched is not counted.
        if ((e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && opens_ > 0 && --opens_ == 0) last_closed = true;
        p += sizeof(struct inotify_event) + e->len;
      }
    }
  }
  struct termios tio;
  if (probe_fd_ < 0 || tcgetattr(probe_fd_, &tio) != 0) return;
  if (last_closed && (tio.c_cflag & HUPCL)) DtrDropped("port closed with HUPCL: DTR dropped");
  bool low = cfgetospeed(&tio) == B0;
  if (low && !dtr_low_) DtrDropped("DTR dropped");
  if (!low && dtr_low_) Event("-- DTR raised");
  dtr_low_ = low;
}

void ModemSimulator::Event(const std::string& text) {
  if (on_event) on_event(text);
}

void ModemSimulator::ToDte(const std::string& bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void ModemSimulator::Ring() {
  Event("-> RING");
  ToDte("\r\nRING\r\n");
}

void ModemSimulator::Says(const std::string& bytes) {
  Event("-> " + bytes);
  ToDte(bytes);
}

void ModemSimulator::GoOnline() {
  online_ = true;
  off_hook_ = true;
  last_rx_ = Clock::now();
}

void ModemSimulator::CallerSends(const std::string& bytes) {
  if (online_) ToDte(bytes);
}

void ModemSimulator::DropCarrier() {
  if (control_) {
    OnHook("the caller hung up");
    CloseRealLine("carrier dropped");
    return;
  }
  if (fd_ < 0) return;
  if (!off_hook_) {
    // No call: a caller who gives up while it rings only ends the rings. The DTE's port stays
    // as it is, as with a real modem.
    Event("-- the caller hung up before the answer");
    return;
  }
  Event("-- carrier dropped");
  // The new line is in place before the old one goes, as with a real port: whoever opens the
  // port again after the hang-up finds the modem.
  int next = renew_line ? renew_line() : -1;
  StopWatching();
  close(fd_);
  fd_ = next;
  WatchLine();
  OnHook("call ended");
  line_.clear();
}

void ModemSimulator::Unplug() {
  if (fd_ < 0) return;
  Event("-- unplugged");
  StopWatching();
  close(fd_);
  fd_ = -1;
  online_ = false;
  off_hook_ = false;
}

void ModemSimulator::CommandLine(const std::string& raw) {
  std::string line;
  for (char c : raw) {
    if (c != '\n' && c != ' ') line += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Like a real modem, look for the attention prefix; what comes before it is noise.
  size_t at = line.find("AT");
  if (at == std::string::npos) return;
  line.erase(0, at);
  commands_ += line + "\n";
  Event("<- " + line);
  if (line == "ATA") {
    off_hook_ = true;
    if (options_.connect_line.empty()) return;
    Event("-> " + options_.connect_line);
    ToDte("\r\n" + options_.connect_line + "\r\n");
    if (options_.connect_line.rfind("CONNECT", 0) != 0) {
      OnHook("answer failed");  // the modem gave up
      return;
    }
    online_ = true;
    last_rx_ = Clock::now();
    return;
  }
  if (line.rfind("ATD", 0) == 0) {
    Dial(line.substr(3));
    return;
  }
  // ATH1 takes the line off hook for dialling; every other ATH hangs up, and so does a reset.
  bool reset = line.rfind("ATZ", 0) == 0;
  bool hangs_up = reset || (line.rfind("ATH", 0) == 0 && line.rfind("ATH1", 0) != 0);
  if (reset) dtr_mode_ = options_.dtr;
  if (control_ && (reset ? off_hook_ : hangs_up)) {
    // On a real line the hang-up is the carrier going, and ATH drops it even on hook (the
    // modem's side is open whenever it talks): the "OK" goes out first, then the close.
    Event("-> OK");
    ToDte("\r\nOK\r\n");
    tcdrain(fd_);
    bool had_call = off_hook_;
    CloseRealLine(reset ? "carrier dropped by reset" : "carrier dropped by ATH");
    if (had_call) OnHook(reset ? "hung up by reset" : "hung up");
    return;
  }
  if (hangs_up) OnHook(reset ? "hung up by reset" : "hung up");
  size_t d = line.find("&D");
  if (d != std::string::npos && d + 2 < line.size() && line[d + 2] >= '0' && line[d + 2] <= '3') {
    dtr_mode_ = line[d + 2] - '0';
  }
  Event("-> OK");
  ToDte("\r\nOK\r\n");
}

void ModemSimulator::Dial(const std::string& rest) {
  std::string number = rest;
  if (!number.empty() && (number[0] == 'T' || number[0] == 'P')) number.erase(0, 1);
  dialled_.push_back(number);
  Event("-- dialled " + number);
  off_hook_ = true;
  dialling_ = true;
  dial_answer_ = dial_results_used_ < options_.dial_results.size() ? options_.dial_results[dial_results_used_++]
                                                                    : options_.connect_line;
  dial_due_ = Clock::now() + std::chrono::milliseconds(options_.dial_ms);
}

void ModemSimulator::FinishDial() {
  if (!dialling_ || dial_answer_.empty() || Clock::now() < dial_due_) return;
  dialling_ = false;
  Event("-> " + dial_answer_);
  ToDte("\r\n" + dial_answer_ + "\r\n");
  if (dial_answer_.rfind("CONNECT", 0) != 0) {
    OnHook("dial failed");
    return;
  }
  online_ = true;
  last_rx_ = Clock::now();
}

void ModemSimulator::FromDte(char c, Clock::time_point now) {
  auto quiet = now - last_rx_;
  last_rx_ = now;
  if (online_) {
    // "+++" counts only after a guard time of silence; the silence after it is checked in
    // Poll. The pluses themselves pass through, as on a real modem.
    if (c == '+' && (plus_count_ > 0 || quiet >= std::chrono::milliseconds(options_.guard_ms))) {
      if (++plus_count_ == 3) plus_at_ = now;
    } else {
      plus_count_ = 0;
    }
    caller_saw_ += c;
    if (on_caller_data) on_caller_data(&c, 1);
    return;
  }
  if (dtr_low_) return;  // with DTR low the modem takes no commands
  if (dialling_) {
    // Any byte aborts a dial; the byte itself is dropped.
    Event("-> NO CARRIER");
    ToDte("\r\nNO CARRIER\r\n");
    OnHook("dial aborted");
    return;
  }
  if (options_.echo) ToDte(std::string(1, c));
  if (c == '\r') {
    CommandLine(line_);
    line_.clear();
  } else if (line_.size() < 1024) {
    line_ += c;
  }
}

bool ModemSimulator::Poll(int timeout_ms) {
  if (control_) {
    FollowLineControl();
    if (fd_ < 0) {
      // No carrier: only DTR can change anything until the side opens again.
      struct pollfd d = {control_->dtr_fd(), POLLIN, 0};
      poll(&d, d.fd >= 0 ? 1 : 0, timeout_ms < 10 ? timeout_ms : 10);
      FollowLineControl();
      return true;
    }
  }
  if (fd_ < 0) return false;
  FinishDial();
  if (dialling_ && !dial_answer_.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(dial_due_ - Clock::now()).count() + 1;
    if (left < timeout_ms) timeout_ms = static_cast<int>(left);
  }
  if (plus_count_ == 3) {
    auto since = Clock::now() - plus_at_;
    auto guard = std::chrono::milliseconds(options_.guard_ms);
    if (since >= guard) {
      plus_count_ = 0;
      online_ = false;
      Event("<- +++");
      Event("-> OK");
      ToDte("\r\nOK\r\n");
    } else {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(guard - since).count()) + 1;
      if (left < timeout_ms) timeout_ms = left;
    }
  }
  // DTR shows only in the port's settings, which nothing announces: look at least every 10 ms.
  if (probe_fd_ >= 0 && timeout_ms > 10) timeout_ms = 10;
  struct pollfd p[2] = {{fd_, POLLIN, 0}, {control_ ? control_->dtr_fd() : inotify_fd_, POLLIN, 0}};
  int r = poll(p, p[1].fd >= 0 ? 2 : 1, timeout_ms);
  if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    // The settings are looked at around the bytes, not with them: a DTE that raised DTR and
    // then wrote finds it high, one that wrote and then dropped it gets its bytes through.
    if (control_) {
      FollowLineControl();
    } else {
      CheckDtr(false);
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) {
      auto now = Clock::now();
      for (ssize_t i = 0; i < n; ++i) FromDte(buf[i], now);
      struct pollfd more = {fd_, POLLIN, 0};
      if (poll(&more, 1, 0) <= 0) break;
    }
    // EIO: no one holds the slave open right now; wait for the next open.
    if (n < 0 && errno == EIO) usleep(10000);
  }
  if (control_) {
    FollowLineControl();
  } else {
    CheckDtr(true);
  }
  return true;
}

int OpenModemLine(std::string* slave_path, int* slave_fd) {
  int master = -1;
  int slave = -1;
  struct termios raw;
  std::memset(&raw, 0, sizeof raw);
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  cfsetspeed(&raw, B57600);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return -1;
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  char* name = ttyname(slave);
  if (!name) {
    close(master);
    close(slave);
    return -1;
  }
  *slave_path = name;
  *slave_fd = slave;
  return master;
}

ModemLink::~ModemLink() {
  if (slave_ >= 0) close(slave_);
  unlink(link_.c_str());
}

int ModemLink::Renew() {
  int old_slave = slave_;
  std::string path;
  int master = OpenModemLine(&path, &slave_);
  if (old_slave >= 0) close(old_slave);
  if (master < 0) return -1;
  // Atomically: a new link under a temporary name, renamed into place.
  std::string temp = link_ + ".new";
  unlink(temp.c_str());
  if (symlink(path.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), link_.c_str()) != 0) {
    close(master);
    return -1;
  }
  return master;
}
