// The POSIX side of the platform seam, for Linux.
//
// Thin on purpose: each function makes one or two system calls, resumes after EINTR and turns
// errno into -1. Policy (what a failure means, how long to wait) stays with the callers.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform_calls.h"

extern char** environ;

namespace {

int PosixOpenFile(const char* path) {
  // There is no deny-write share mode on POSIX; a plain read-only open stands in for it.
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -1 : fd;
}

int PosixReadFile(int fd, char* buf, int size) {
  ssize_t n;
  do {
    n = read(fd, buf, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

int PosixClose(int fd) {
  // Linux releases the descriptor even when close() reports EINTR: never retry.
  return close(fd) == 0 || errno == EINTR ? 0 : -1;
}

// Opens a terminal device the way a line guard needs it:
// - O_NOCTTY: the line never becomes our controlling terminal, so a carrier drop does not
//   send us SIGHUP; O_NONBLOCK: the open does not wait for a carrier. Cleared afterwards.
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
  if (fd < 0) return -1;
  struct termios tio;
  if (!isatty(fd) || tcgetattr(fd, &tio) != 0) {
    close(fd);
    return -1;
  }
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  tio.c_cflag |= CS8 | CLOCAL | HUPCL | CREAD;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  int flags = fcntl(fd, F_GETFL);
  if (tcsetattr(fd, TCSANOW, &tio) != 0 || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One byte, as soon as it arrives. poll() blocks without waking until a byte comes or the
// time runs out, so a line waiting for a ring costs nothing.
int PosixDeviceRead(int fd, char* byte, int timeout_ms) {
  struct pollfd p = {fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (r == 0) return 0;
  ssize_t n;
  do {
    n = read(fd, byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) return 1;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  // 0 bytes from a terminal that poll() called readable means it hung up.
  return -1;
}

int PosixDeviceWrite(int fd, const char* buf, int size) {
  // A terminal may take fewer bytes than offered; the rest is written, not dropped.
  while (size > 0) {
    ssize_t n = write(fd, buf, static_cast<size_t>(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 1000);
        continue;
      }
      return -1;
    }
    buf += n;
    size -= static_cast<int>(n);
  }
  return 0;
}

// Carrier detect from TIOCMGET. Pseudo-terminals, where modem emulators and the tests sit,
// have no modem lines (ENOTTY): there the carrier counts as present while the far end is
// open and as lost once it has hung up, which poll() reports as POLLHUP.
int PosixModemLines(int fd) {
  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) == 0) return (bits & TIOCM_CAR) ? LINE_CARRIER : 0;
  struct pollfd p = {fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  return (p.revents & POLLHUP) ? 0 : LINE_CARRIER;
}

int PosixSetDtr(int fd, bool on) {
  int bit = TIOCM_DTR;
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 ? 0 : -1;
}

int PosixFlushInput(int fd) { return tcflush(fd, TCIFLUSH) == 0 ? 0 : -1; }
int PosixFlushOutput(int fd) { return tcflush(fd, TCOFLUSH) == 0 ? 0 : -1; }

long long PosixNowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// At least ms, also when a signal interrupts the sleep.
void PosixSleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// fork and exec of /bin/sh -c, then wait. A close-on-exec pipe tells the parent whether the
// exec itself failed, so that "could not start" (-1) differs from a command that fails.
int PosixRunCommand(const char* command_line) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return -1;
  }
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    char* argv[] = {sh, dash_c, const_cast<char*>(command_line), nullptr};
    execve("/bin/sh", argv, environ);
    int err = errno;
    (void)!write(pipefd[1], &err, sizeof err);
    _exit(127);
  }
  close(pipefd[1]);
  int err = 0;
  ssize_t n;
  do {
    n = read(pipefd[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(pipefd[0]);
  int status = 0;
  pid_t w;
  do {
    w = waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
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

}  // namespace

constinit const PlatformCalls kPosixPlatform = {
    PosixOpenFile,    PosixReadFile,   PosixClose,       PosixOpenDevice,
    PosixClose,       PosixDeviceRead, PosixDeviceWrite, PosixModemLines,
    PosixSetDtr,      PosixFlushInput, PosixFlushOutput, PosixNowMs,
    PosixSleepMs,     PosixRunCommand, PosixConsoleWrite,
};

constinit PlatformCalls g_platform = kPosixPlatform;
