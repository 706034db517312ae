// The POSIX side of the platform seam, for Linux.
//
// Thin on purpose: each function makes one or two system calls, resumes after EINTR and turns
// errno into -1. Policy (what a failure means, how long to wait) stays with the callers.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "platform/platform_calls.h"

extern char** environ;

int g_last_error = 0;

namespace {

// Notes why a call failed (errno unless told) and returns the seam's failure, -1.
int Failed(int error = errno) {
  g_last_error = error;
  return -1;
}

// A stop request: the signal's number, and a pipe that the handler writes to so that every
// poll() of ours wakes at once, whenever the signal comes.
volatile sig_atomic_t g_stop_signal = 0;
int g_stop_pipe[2] = {-1, -1};

void OnStopSignal(int signo) {
  int saved = errno;
  if (!g_stop_signal) g_stop_signal = signo;
  if (g_stop_pipe[1] >= 0) (void)!write(g_stop_pipe[1], "", 1);
  errno = saved;
}

bool Stopping() { return g_stop_signal != 0; }

// poll() on fd for events (fd may be -1: none) and on the stop pipe. Returns 1 when fd is
// ready, 0 on time-out, -1 on error or a stop request.
int PollWithStop(int fd, short events, int timeout_ms, short* revents) {
  struct pollfd p[2] = {{fd, events, 0}, {g_stop_pipe[0], POLLIN, 0}};
  for (;;) {
    if (Stopping()) return Failed(EINTR);
    int r = poll(p, 2, timeout_ms < 0 ? 0 : timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Failed();
    if (p[1].revents) return Failed(EINTR);
    if (r == 0) return 0;
    if (revents) *revents = p[0].revents;
    return 1;
  }
}

long long MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// At least ms, also when another signal interrupts the sleep; a stop request ends it early.
void PosixSleepMs(int ms) {
  long long end = MonotonicMs() + ms;
  for (long long left = ms; left > 0; left = end - MonotonicMs()) {
    if (PollWithStop(-1, 0, static_cast<int>(left), nullptr) < 0) return;
  }
}

int PosixOpenFile(const char* path) {
  // There is no deny-write share mode on POSIX; a plain read-only open stands in for it.
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? Failed() : fd;
}

int PosixReadFile(int fd, char* buf, int size) {
  ssize_t n;
  do {
    n = read(fd, buf, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? Failed() : static_cast<int>(n);
}

int PosixClose(int fd) {
  // Linux releases the descriptor even when close() reports EINTR: never retry.
  return close(fd) == 0 || errno == EINTR ? 0 : Failed();
}

// Opens a terminal device the way a line guard needs it:
// - O_NOCTTY: the line never becomes our controlling terminal, so a carrier drop does not
//   send us SIGHUP; O_NONBLOCK: the open does not wait for a carrier, and reads and writes
//   never block (they wait in poll(), where a stop request reaches them). A link program gets
//   the port blocking (see PosixRunCommand).
// - not close-on-exec: the link programs inherit the port under the same number.
// - raw: no echo, no canonical input, no CR/LF translation, no output processing, 8 bits;
//   otherwise the tty would echo the modem's words back to it. CLOCAL so reads do not
//   depend on the carrier; HUPCL so that closing drops DTR and the modem hangs up even
//   when it ignored the hang-up command. Speed and flow control stay as configured (stty).
int PosixOpenDevice(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failed();
  struct termios tio;
  if (!isatty(fd) || tcgetattr(fd, &tio) != 0) {
    int error = errno;  // ENOTTY for a file that is no terminal
    close(fd);
    return Failed(error);
  }
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  tio.c_cflag |= CS8 | CLOCAL | HUPCL | CREAD;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  // A port left at speed 0 (DTR low) by its last user gets a speed again, so DTR rises.
  if (cfgetospeed(&tio) == B0) cfsetospeed(&tio, cfgetispeed(&tio) != B0 ? cfgetispeed(&tio) : B9600);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    int error = errno;
    close(fd);
    return Failed(error);
  }
  return fd;
}

// One byte, as soon as it arrives. The wait comes first, in poll(), which blocks without
// waking until a byte comes or the time runs out, so a line waiting for a ring costs nothing.
// Waiting first also matters for the echo: what we write to a pseudo-terminal is passed on by
// a kernel worker on our CPU, which often runs only once we sleep, so every call made between
// an echo and the next wait delays the echo. A byte already queued costs a poll() that returns
// at once.
int PosixDeviceRead(int fd, char* byte, int timeout_ms) {
  for (;;) {
    int r = PollWithStop(fd, POLLIN, timeout_ms, nullptr);
    if (r <= 0) return r;
    ssize_t n = read(fd, byte, 1);
    if (n == 1) return 1;
    if (n < 0 && errno == EINTR) continue;
    // 0 bytes from a terminal means it hung up.
    if (n == 0) return Failed(kErrorEndOfFile);
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Failed();
    // Called readable, yet nothing came (another reader took it): that wait is over.
    return 0;
  }
}

// The port is non-blocking: each write takes what fits at once, the way a blocking write
// would, and only a full port waits, in poll() (so that a stop request ends the wait). The
// clock is read only then: a write that the port takes whole costs one system call. A port
// that takes nothing for stall_ms (CTS held low, a far end that reads nothing) ends the call.
int PosixDeviceWrite(int fd, const char* buf, int size, int stall_ms) {
  int done = 0;
  bool full = false;      // the last write did not take everything: wait for room first
  long long until = -1;   // when a wait for room gives up; -1 while bytes are moving
  while (done < size) {
    if (Stopping()) return Failed(EINTR);
    if (full) {
      long long now = MonotonicMs();
      if (until < 0) until = now + (stall_ms > 0 ? stall_ms : 0);
      if (now >= until) break;
      int r = PollWithStop(fd, POLLOUT, static_cast<int>(until - now), nullptr);
      if (r < 0) return -1;
      if (r == 0) break;
    }
    ssize_t n = write(fd, buf + done, static_cast<size_t>(size - done));
    if (n > 0) {
      done += static_cast<int>(n);
      full = true;
      until = -1;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return Failed(EIO);
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Failed();
    // Called writable, yet nothing went: wait a little instead of asking again at once.
    if (full && until >= 0) PosixSleepMs(10);
    full = true;
  }
  return done;
}

// Carrier detect from TIOCMGET. Pseudo-terminals, where modem emulators and the tests sit,
// have no modem lines (ENOTTY): there the carrier counts as present while the far end is
// open and as lost once it has hung up, which poll() reports as POLLHUP.
int PosixModemLines(int fd) {
  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) == 0) return LINE_MODEM_LINES | ((bits & TIOCM_CAR) ? LINE_CARRIER : 0);
  struct pollfd p = {fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  return (p.revents & POLLHUP) ? 0 : LINE_CARRIER;
}

// The output speed before DTR was dropped by setting it to 0, to put back when it rises.
speed_t g_speed_before_drop = B0;

int PosixSetDtr(int fd, bool on) {
  int bit = TIOCM_DTR;
  if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return 0;
  if (errno != ENOTTY && errno != EINVAL) return -1;
  // No modem control lines to set (a pseudo-terminal): speed 0 means "hang up" to the terminal
  // interface, and on a serial port it drops DTR just the same.
  struct termios tio;
  if (tcgetattr(fd, &tio) != 0) return -1;
  speed_t now = cfgetospeed(&tio);
  if (!on) {
    if (now == B0) return 0;
    g_speed_before_drop = now;
    cfsetospeed(&tio, B0);
  } else {
    if (now != B0) return 0;
    speed_t back = g_speed_before_drop != B0 ? g_speed_before_drop : cfgetispeed(&tio);
    cfsetospeed(&tio, back != B0 ? back : B9600);
  }
  return tcsetattr(fd, TCSANOW, &tio) == 0 ? 0 : -1;
}

// The terminal interface's code for a speed in bits per second, or B0 when it has none.
speed_t SpeedCode(long bps) {
  static const struct {
    long bps;
    speed_t code;
  } kSpeeds[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
      {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
      {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& s : kSpeeds) {
    if (s.bps == bps) return s.code;
  }
  return B0;
}

int PosixSetLine(int fd, long speed, int flow) {
  speed_t code = SpeedCode(speed);
  struct termios tio;
  if (code == B0 || tcgetattr(fd, &tio) != 0) return -1;
  if (cfsetispeed(&tio, code) != 0 || cfsetospeed(&tio, code) != 0) return -1;
  if (flow == LINE_FLOW_RTSCTS) {
    tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  } else if (flow == LINE_FLOW_XONXOFF) {
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    tio.c_iflag |= IXON | IXOFF;
  } else if (flow == LINE_FLOW_NONE) {
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  }
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return -1;
  // tcsetattr() succeeds when any part was taken: read back what the device kept.
  struct termios now;
  if (tcgetattr(fd, &now) != 0 || cfgetospeed(&now) != code || cfgetispeed(&now) != code) return -1;
  if (flow == LINE_FLOW_RTSCTS && !(now.c_cflag & CRTSCTS)) return -1;
  return 0;
}

int PosixFlushInput(int fd) { return tcflush(fd, TCIFLUSH) == 0 ? 0 : -1; }
int PosixFlushOutput(int fd) { return tcflush(fd, TCOFLUSH) == 0 ? 0 : -1; }

long long PosixNowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long long PosixBootMs() {
  struct timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int PosixDeviceUsable(int fd) {
  struct termios tio;
  return tcgetattr(fd, &tio) != 0 && errno == EIO ? 0 : 1;
}

// Waits for the child; on a stop request its process group gets SIGTERM, and SIGKILL when it
// has not ended grace_ms later. A pidfd lets us sleep in poll() without waking until the
// child ends or the stop comes; without one, we look every 100 ms.
int WaitForChild(pid_t pid, int* status, int grace_ms) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool terminated = false;
  long long kill_at = 0;
  for (;;) {
    pid_t w = waitpid(pid, status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      if (pidfd >= 0) close(pidfd);
      return -1;
    }
    if (Stopping() && !terminated) {
      kill(-pid, SIGTERM);
      kill(pid, SIGTERM);
      terminated = true;
      kill_at = MonotonicMs() + grace_ms;
    }
    if (terminated) {
      long long left = kill_at - MonotonicMs();
      if (left <= 0) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        left = 100;  // and again, should it not be gone by then
      }
      // Asleep until the child ends or its time is up (without a pidfd, a look every 10 ms).
      struct pollfd p = {pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(pidfd >= 0 ? left : left < 10 ? left : 10));
      continue;
    }
    struct pollfd p[2] = {{pidfd, POLLIN, 0}, {g_stop_pipe[0], POLLIN, 0}};
    poll(p, 2, pidfd >= 0 ? -1 : 100);
  }
  if (pidfd >= 0) close(pidfd);
  return 0;
}

int PosixWatchCarrier(int fd, bool on) {
  struct termios tio;
  if (tcgetattr(fd, &tio) != 0) return -1;
  if (on) {
    tio.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
  } else {
    tio.c_cflag |= CLOCAL;
  }
  return tcsetattr(fd, TCSANOW, &tio) == 0 ? 0 : -1;
}

// The signals that ask us to stop. Blocked from just before the fork until the child has put
// their default actions back: a signal in between would otherwise run our handler in the
// child and write into the stop pipe it shares with us.
sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signo);
  return set;
}

// fork and exec of /bin/sh -c, then wait. Two close-on-exec pipes: the child waits on "go"
// until the parent has done what must happen before the program runs (started), and "err"
// tells the parent whether the exec itself failed, so that "could not start" (-1) differs
// from a command that fails.
int PosixRunCommand(const char* command_line, int port_fd, void (*started)(long pid), int stop_grace_ms) {
  int err_pipe[2];
  int go_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return -1;
  if (pipe2(go_pipe, O_CLOEXEC) != 0) {
    close(err_pipe[0]);
    close(err_pipe[1]);
    return -1;
  }
  struct termios ours;
  bool have_settings = port_fd >= 0 && tcgetattr(port_fd, &ours) == 0;
  // The program shares our open port, flags included, and expects it blocking as a terminal
  // is; ours is non-blocking again once it has ended.
  int port_flags = port_fd >= 0 ? fcntl(port_fd, F_GETFL) : -1;
  if (port_flags >= 0) fcntl(port_fd, F_SETFL, port_flags & ~O_NONBLOCK);
  sigset_t stop_set = StopSignalSet();
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &stop_set, &old_mask);
  pid_t pid = fork();
  if (pid == 0) {
    // A session of its own with the port as its controlling terminal, as under a getty: the
    // carrier drop sends it SIGHUP, and a stop reaches its whole process group. Its end (or
    // the end of the program it execs) hangs a real serial port up: see RecoverComPort.
    close(go_pipe[1]);
    setsid();
    if (port_fd >= 0) ioctl(port_fd, TIOCSCTTY, 0);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    char go;
    while (read(go_pipe[0], &go, 1) < 0 && errno == EINTR) {
    }
    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    char* argv[] = {sh, dash_c, const_cast<char*>(command_line), nullptr};
    execve("/bin/sh", argv, environ);
    int err = errno;
    (void)!write(err_pipe[1], &err, sizeof err);
    _exit(127);
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  close(go_pipe[0]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(go_pipe[1]);
    close(err_pipe[0]);
    if (port_flags >= 0) fcntl(port_fd, F_SETFL, port_flags);
    return -1;
  }
  if (started) started(static_cast<long>(pid));
  close(go_pipe[1]);  // the child may go on
  int err = 0;
  ssize_t n;
  do {
    n = read(err_pipe[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(err_pipe[0]);
  int status = 0;
  int w = WaitForChild(pid, &status, stop_grace_ms);
  // Our own line settings again (the program may have changed them). After a hang-up this
  // fails; the caller then opens the port anew.
  if (have_settings) tcsetattr(port_fd, TCSANOW, &ours);
  if (port_flags >= 0) fcntl(port_fd, F_SETFL, port_flags);
  if (n > 0 || w < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void PosixConsoleWrite(const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, text, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    size -= static_cast<size_t>(n);
  }
}

int PosixStopSignal() { return g_stop_signal; }

int PosixCreateFile(const char* path) {
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? Failed() : fd;
}

int PosixAppendFile(const char* path) {
  int fd;
  do {
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? Failed() : fd;
}

int PosixWriteFile(int fd, const char* buf, int size) {
  while (size > 0) {
    ssize_t n = write(fd, buf, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Failed(n < 0 ? errno : EIO);
    buf += n;
    size -= static_cast<int>(n);
  }
  return 0;
}

int PosixLinkFile(const char* from, const char* to) {
  if (link(from, to) == 0) return 0;
  return errno == EEXIST ? 1 : Failed();
}

// A look at the name first, so that a FIFO or a device is never opened at all; the open
// refuses a link and does not wait, and what it opened is checked again (it may have been
// replaced in between).
int PosixOpenLockFile(const char* path, int max_size) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT ? -1 : -2;
  if (!S_ISREG(st.st_mode) || st.st_size > max_size) return -2;
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? -1 : -2;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > max_size) {
    close(fd);
    return -2;
  }
  return fd;
}

int PosixSameFile(int fd, const char* path) {
  struct stat open_file, named;
  if (fstat(fd, &open_file) != 0 || lstat(path, &named) != 0) return 0;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino ? 1 : 0;
}

int PosixTryLockFile(int fd) {
  int r;
  do {
    r = flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : -1;
}

int PosixRenameFile(const char* from, const char* to) { return rename(from, to) == 0 ? 0 : Failed(); }

int PosixRemoveFile(const char* path) { return unlink(path) == 0 ? 0 : Failed(); }

int PosixResolvePath(const char* path, char* buf, int size) {
  char* resolved = realpath(path, nullptr);
  if (!resolved) return -1;
  size_t n = std::strlen(resolved);
  bool fits = size > 0 && n < static_cast<size_t>(size);
  if (fits) std::memcpy(buf, resolved, n + 1);
  free(resolved);
  return fits ? 0 : -1;
}

int PosixMakeDirectory(const char* path) { return mkdir(path, 0755) == 0 || errno == EEXIST ? 0 : -1; }

long PosixProcessId() { return static_cast<long>(getpid()); }
long PosixParentProcessId() { return static_cast<long>(getppid()); }

int PosixProcessExists(long pid) {
  if (pid <= 0) return 0;
  // EPERM: it exists, under another user.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM ? 1 : 0;
}

// A helper sits next to the running binary (the build tree, a package's own directory), or
// where the installation put it.
std::string HelperPath(const char* name) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/') + 1);
    std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string(VELDAN_HELPER_DIR "/") + name;
}

// The helpers started and not yet finished: their process and the read end of their output.
struct RunningHelper {
  pid_t pid = -1;
  int output = -1;
  std::string collected;
};
RunningHelper g_helpers[4];

int PosixStartHelper(const char* name, const char* arg, const char* input, int input_size) {
  int handle = 0;
  while (handle < static_cast<int>(std::size(g_helpers)) && g_helpers[handle].pid >= 0) ++handle;
  if (handle == static_cast<int>(std::size(g_helpers))) return -1;
  std::string path = HelperPath(name);
  int to_child[2], from_child[2], exec_err[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) return -1;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return -1;
  }
  if (pipe2(exec_err, O_CLOEXEC) != 0) {
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
    return -1;
  }
  // As for a link program: a stop signal in the instant of the fork must not run our handler
  // in the child.
  sigset_t stop_set = StopSignalSet();
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &stop_set, &old_mask);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    // Nothing else of ours: not the port, not the log.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != exec_err[1]) close(fd);
    }
    signal(SIGPIPE, SIG_DFL);
    // A stop signal meant for the whole process group (^C on a terminal) must not end a
    // report that is to go out after it: how long a helper may run is ours to decide.
    signal(SIGHUP, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(arg), nullptr};
    execve(path.c_str(), argv, environ);
    int err = errno;
    (void)!write(exec_err[1], &err, sizeof err);
    _exit(127);
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  close(to_child[0]);
  close(from_child[1]);
  close(exec_err[1]);
  if (pid < 0) {
    close(to_child[1]);
    close(from_child[0]);
    close(exec_err[0]);
    return -1;
  }
  int err = 0;
  ssize_t started;
  do {
    started = read(exec_err[0], &err, sizeof err);
  } while (started < 0 && errno == EINTR);
  close(exec_err[0]);
  bool failed = started > 0;
  // The request is small (far below a pipe's capacity): it goes in one write.
  const char* p = input;
  for (int left = input_size; !failed && left > 0;) {
    ssize_t w = write(to_child[1], p, static_cast<size_t>(left));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      failed = true;
      break;
    }
    p += w;
    left -= static_cast<int>(w);
  }
  close(to_child[1]);
  if (failed) {
    close(from_child[0]);
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  g_helpers[handle].pid = pid;
  g_helpers[handle].output = from_child[0];
  g_helpers[handle].collected.clear();
  return handle;
}

int PosixFinishHelper(int handle, char* output, int output_size, int wait_ms, int stop_grace_ms,
                      bool keep_running) {
  if (handle < 0 || handle >= static_cast<int>(std::size(g_helpers)) || g_helpers[handle].pid < 0) return -1;
  RunningHelper& h = g_helpers[handle];
  if (output_size > 0) output[0] = '\0';
  long long end = MonotonicMs() + (wait_ms > 0 ? wait_ms : 0);
  bool stop_seen = false;
  bool ended = false;
  for (;;) {
    // What it wrote comes first: a helper that has ended counts even after a stop request.
    long long left = end - MonotonicMs();
    struct pollfd p[2] = {{h.output, POLLIN, 0}, {stop_seen ? -1 : g_stop_pipe[0], POLLIN, 0}};
    int r = poll(p, 2, left > 0 ? static_cast<int>(left) : 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (p[0].revents) {
      char chunk[512];
      ssize_t n = read(h.output, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended = n == 0;  // it closed its output: it is done
        break;
      }
      if (h.collected.size() < 65536) h.collected.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (!stop_seen && (Stopping() || p[1].revents)) {
      if (stop_grace_ms < 0) break;
      stop_seen = true;
      keep_running = false;
      end = std::min(end, MonotonicMs() + stop_grace_ms);
      continue;
    }
    if (MonotonicMs() >= end) {
      if (keep_running) return kHelperRunning;
      break;
    }
  }
  close(h.output);
  if (!ended) kill(h.pid, SIGKILL);
  while (waitpid(h.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  h.pid = -1;
  h.output = -1;
  int got = 0;
  if (ended && output_size > 0) {
    got = static_cast<int>(h.collected.copy(output, static_cast<size_t>(output_size - 1)));
    output[got] = '\0';
  }
  // The reply may hold what the server said of a caller: no copy stays behind.
  std::fill(h.collected.begin(), h.collected.end(), '\0');
  h.collected.clear();
  return ended ? got : -1;
}

}  // namespace

void InstallStopSignals() {
  if (g_stop_pipe[0] < 0 && pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_stop_pipe[0] = g_stop_pipe[1] = -1;
  // From here on no stop has been asked for (a process that installs them again, as a test
  // program does, starts without an old request).
  g_stop_signal = 0;
  char drained[64];
  while (g_stop_pipe[0] >= 0 && read(g_stop_pipe[0], drained, sizeof drained) > 0) {
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked call returns with EINTR
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaction(signo, &sa, nullptr);
}

constexpr PlatformCalls kPosixPlatform = {
    .OpenFile = PosixOpenFile,
    .ReadFile = PosixReadFile,
    .CloseFile = PosixClose,
    .OpenDevice = PosixOpenDevice,
    .CloseDevice = PosixClose,
    .DeviceRead = PosixDeviceRead,
    .DeviceWrite = PosixDeviceWrite,
    .ModemLines = PosixModemLines,
    .SetDtr = PosixSetDtr,
    .FlushInput = PosixFlushInput,
    .FlushOutput = PosixFlushOutput,
    .NowMs = PosixNowMs,
    .MonotonicMs = MonotonicMs,
    .SleepMs = PosixSleepMs,
    .BootMs = PosixBootMs,
    .DeviceUsable = PosixDeviceUsable,
    .WatchCarrier = PosixWatchCarrier,
    .RunCommand = PosixRunCommand,
    .StopSignal = PosixStopSignal,
    .CreateFile = PosixCreateFile,
    .WriteFile = PosixWriteFile,
    .LinkFile = PosixLinkFile,
    .RenameFile = PosixRenameFile,
    .RemoveFile = PosixRemoveFile,
    .OpenLockFile = PosixOpenLockFile,
    .SameFile = PosixSameFile,
    .TryLockFile = PosixTryLockFile,
    .ResolvePath = PosixResolvePath,
    .MakeDirectory = PosixMakeDirectory,
    .ProcessId = PosixProcessId,
    .ParentProcessId = PosixParentProcessId,
    .ProcessExists = PosixProcessExists,
    .ConsoleWrite = PosixConsoleWrite,
    .SetLine = PosixSetLine,
    .StartHelper = PosixStartHelper,
    .FinishHelper = PosixFinishHelper,
    .AppendFile = PosixAppendFile,
};

constinit PlatformCalls g_platform = kPosixPlatform;
