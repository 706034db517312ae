#include "serial/port_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/failure_reason.h"
#include "platform/platform_calls.h"
#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

namespace {

std::string PidText(long pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

// A pid above the kernel's limit: no such process can exist.
constexpr long kDeadPid = 2147483646;

// A pseudo-terminal's far side: the /dev/pts/N that a symbolic link can point to.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) name_ = ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  const std::string& name() const { return name_; }

 private:
  int master_ = -1;
  std::string name_;
};

}  // namespace

TEST(PortLock, TakesAndReleasesTheLock) {
  FakeLine line;
  TempDir dir;
  long holder = 0;
  ASSERT_EQ(0, LockPort(dir.path().c_str(), "/dev/ttyS3", 0, &holder));
  EXPECT_EQ(PidText(getpid()), dir.Read("LCK..ttyS3"));
  EXPECT_EQ(11u, dir.Read("LCK..ttyS3").size());
  EXPECT_EQ("<missing>", dir.Read("LTMP." + std::to_string(getpid())));  // no temporary left
  ASSERT_EQ(0, LockPort(dir.path().c_str(), "/dev/ttyS3", 0, &holder));  // ours already
  UnlockPort();
  EXPECT_EQ("<missing>", dir.Read("LCK..ttyS3"));
  UnlockPort();  // twice is harmless
}

TEST(PortLock, OthersLocks) {
  TempDir dir;
  const long parent = getppid();
  struct Row {
    const char* name;
    std::string content;
    long accept_pid;  // the parent's pid with -o
    int result;
    long holder;
    std::string after;  // the lock file afterwards: "ours", or the content as it was
    int waited_ms;      // on the clock, before the lock was judged
  } rows[] = {
      {"live process", PidText(1), 0, -1, 1, "", 0},
      {"live pid without padding", "1\n", 0, -1, 1, "", 0},
      {"dead process: stale", PidText(kDeadPid), 0, 0, 0, "ours", 0},
      {"garbage: stale", "hello\n", 0, 0, 0, "ours", 0},
      {"empty for a second: stale", "", 0, 0, 0, "ours", 1000},
      {"our parent's, with -o: used and left to it", PidText(parent), parent, 0, 0, "", 0},
      {"our parent's, without -o", PidText(parent), 0, -1, parent, "", 0},
      {"pid 1 is never taken for a parent", PidText(1), 1, -1, 1, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine line;
    dir.Write("LCK..ttyUSB0", row.content);
    long holder = 0;
    EXPECT_EQ(row.result, LockPort(dir.path().c_str(), "/dev/ttyUSB0", row.accept_pid, &holder));
    EXPECT_EQ(row.holder, holder);
    EXPECT_EQ(row.after == "ours" ? PidText(getpid()) : row.content, dir.Read("LCK..ttyUSB0"));
    long long slept = 0;
    for (const std::string& a : line.actions) slept += std::stoll(a.substr(a.find(' ') + 1));
    EXPECT_EQ(row.waited_ms, slept);
    UnlockPort();
    EXPECT_EQ(row.after == "ours" ? "<missing>" : row.content, dir.Read("LCK..ttyUSB0"));
  }
}

// Another program creates its lock file and writes its pid a moment later: the empty file
// must not be taken for a stale one meanwhile.
TEST(PortLock, ALockBeingWrittenIsWaitedFor) {
  FakeLine line;
  TempDir dir;
  dir.Write("LCK..ttyS0", "");
  line.on_sleep = [&] { dir.Write("LCK..ttyS0", PidText(1)); };
  long holder = 0;
  EXPECT_EQ(-1, LockPort(dir.path().c_str(), "/dev/ttyS0", 0, &holder));
  EXPECT_EQ(1, holder);
  EXPECT_EQ(PidText(1), dir.Read("LCK..ttyS0"));
}

TEST(PortLock, LockNames) {
  struct Row {
    const char* device;
    const char* name;
  } rows[] = {
      {"/dev/ttyS0", "LCK..ttyS0"},
      {"/dev/ttyACM0", "LCK..ttyACM0"},
      {"/dev/pts/3", "LCK..pts_3"},
      {"/dev/serial/by-id/usb-Modem_123-if00", "LCK..serial_by-id_usb-Modem_123-if00"},
      {"/srv/lines/modem", "LCK..modem"},
      {"ttyS1", "LCK..ttyS1"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.name, LockNameFor(row.device)) << row.device;
}

// PORT names a link (a by-id name, /dev/modem): the lock bears the name of the device that
// the link leads to, which other programs check, not the link's.
TEST(PortLock, ALinkIsResolvedToTheDevice) {
  FakeLine line;
  Pty pty;
  ASSERT_EQ(0, pty.name().compare(0, 9, "/dev/pts/")) << pty.name();
  const std::string expected = "LCK..pts_" + pty.name().substr(9);
  TempDir dir;
  ASSERT_EQ(0, mkdir(dir.Path("by-id").c_str(), 0755));
  ASSERT_EQ(0, symlink(pty.name().c_str(), dir.Path("by-id/usb-Modem_123-if00").c_str()));
  ASSERT_EQ(0, symlink("by-id/usb-Modem_123-if00", dir.Path("modem").c_str()));  // a link to a link
  for (const char* port : {"by-id/usb-Modem_123-if00", "modem"}) {
    SCOPED_TRACE(port);
    long holder = 0;
    ASSERT_EQ(0, LockPort(dir.path().c_str(), dir.Path(port).c_str(), 0, &holder));
    EXPECT_EQ(PidText(getpid()), dir.Read(expected));
    EXPECT_EQ("<missing>", dir.Read("LCK..modem"));
    EXPECT_EQ("<missing>", dir.Read("LCK..usb-Modem_123-if00"));
    EXPECT_EQ(dir.path() + "/" + expected, LockPathFor(dir.path().c_str(), dir.Path(port).c_str()));
    UnlockPort();
    EXPECT_EQ("<missing>", dir.Read(expected));
  }
}

TEST(PortLock, NoLockingAndFailures) {
  FakeLine line;
  TempDir dir;
  long holder = 0;
  EXPECT_EQ(0, LockPort("none", "/dev/ttyS0", 0, &holder));
  EXPECT_EQ(0, LockPort(nullptr, "/dev/ttyS0", 0, &holder));
  EXPECT_EQ(-2, LockPort(dir.Path("missing").c_str(), "/dev/ttyS0", 0, &holder));
  // A lock that another process took over since is not ours to remove.
  ASSERT_EQ(0, LockPort(dir.path().c_str(), "ttyS1", 0, &holder));
  dir.Write("LCK..ttyS1", PidText(1));
  UnlockPort();
  EXPECT_EQ(PidText(1), dir.Read("LCK..ttyS1"));
  // Each file call of the lock failing: no lock, and no temporary file left behind.
  for (Call call : {Call::CreateFile, Call::WriteFile, Call::LinkFile}) {
    SCOPED_TRACE(static_cast<int>(call));
    FakeLine fresh;
    fresh.FailCall(call, 1);
    EXPECT_EQ(-2, LockPort(dir.path().c_str(), "/dev/ttyS2", 0, &holder));
    EXPECT_EQ("<missing>", dir.Read("LCK..ttyS2"));
    EXPECT_EQ("<missing>", dir.Read("LTMP." + std::to_string(getpid())));
  }
}

// The lock passes to the link program while it runs and comes back afterwards, whatever the
// program did with it; a live process that took it keeps it.
TEST(PortLock, PassedToTheProgramAndTakenBack) {
  struct Row {
    const char* name;
    bool remove;    // the program removed the lock at its end (pppd does)
    long taken_by;  // another process took the lock meanwhile (0: none)
    int result;
    std::string after;  // the lock once taken back, and after UnlockPort
    std::string after_unlock;
  } rows[] = {
      {"left naming the program", false, 0, 0, PidText(getpid()), "<missing>"},
      {"removed by the program", true, 0, 0, PidText(getpid()), "<missing>"},
      {"taken by a process that is gone", false, kDeadPid, 0, PidText(getpid()), "<missing>"},
      {"taken by a live process", false, 1, -1, PidText(1), PidText(1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    long holder = 0;
    ASSERT_EQ(0, LockPort(dir.path().c_str(), "/dev/ttyS2", 0, &holder));
    ASSERT_EQ(0, PassLockTo(kDeadPid - 1));
    EXPECT_EQ(PidText(kDeadPid - 1), dir.Read("LCK..ttyS2"));
    EXPECT_EQ("<missing>", dir.Read("LTMP." + std::to_string(getpid())));
    if (row.remove) std::remove(dir.Path("LCK..ttyS2").c_str());
    if (row.taken_by) dir.Write("LCK..ttyS2", PidText(row.taken_by));
    EXPECT_EQ(row.result, TakeLockBack(&holder));
    if (row.result == -1) {
      EXPECT_EQ(row.taken_by, holder);
    }
    EXPECT_EQ(row.after, dir.Read("LCK..ttyS2"));
    UnlockPort();
    EXPECT_EQ(row.after_unlock, dir.Read("LCK..ttyS2"));
  }
  // Without a lock of ours there is nothing to pass, and nothing to take back.
  EXPECT_EQ(-1, PassLockTo(kDeadPid - 1));
  long holder = 0;
  EXPECT_EQ(0, TakeLockBack(&holder));
  // With -o, our parent's lock is its own to hand on: it stays as it is throughout.
  TempDir dir;
  dir.Write("LCK..ttyS2", PidText(getppid()));
  ASSERT_EQ(0, LockPort(dir.path().c_str(), "/dev/ttyS2", getppid(), &holder));
  EXPECT_EQ(-1, PassLockTo(kDeadPid - 1));
  EXPECT_EQ(0, TakeLockBack(&holder));
  UnlockPort();
  EXPECT_EQ(PidText(getppid()), dir.Read("LCK..ttyS2"));
}

// The lock folder is writable by every local user: whatever sits at the lock's name that is
// no lock file is neither waited for, nor followed, nor removed. The port counts as locked by
// someone unknown, and the console names the path.
TEST(PortLock, SomethingElseAtTheLocksName) {
  struct Row {
    const char* name;
    std::function<void(const TempDir&, const std::string&)> make;
    mode_t type;
  } rows[] = {
      {"a FIFO, which would block an open for good",
       [](const TempDir&, const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0644)); }, S_IFIFO},
      {"a link to a stale lock elsewhere",
       [](const TempDir& d, const std::string& p) {
         ASSERT_EQ(0, symlink(d.Write("elsewhere", PidText(kDeadPid)).c_str(), p.c_str()));
       },
       S_IFLNK},
      {"a link that leads nowhere",
       [](const TempDir& d, const std::string& p) { ASSERT_EQ(0, symlink(d.Path("nowhere").c_str(), p.c_str())); },
       S_IFLNK},
      {"a folder", [](const TempDir&, const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0755)); }, S_IFDIR},
      {"a file far larger than a lock",
       [](const TempDir& d, const std::string&) { d.Write("LCK..ttyS4", PidText(kDeadPid) + std::string(4096, ' ')); },
       S_IFREG},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine line;
    TempDir dir;
    const std::string lock = dir.Path("LCK..ttyS4");
    row.make(dir, lock);
    // Should an open block on the FIFO after all, writers that come and go end each wait,
    // so that the test fails instead of hanging.
    std::promise<void> finished;
    std::thread unblock([&lock, done = finished.get_future()] {
      if (done.wait_for(std::chrono::seconds(3)) == std::future_status::ready) return;
      do {
        int fd = open(lock.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
      } while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
    });
    long holder = -5;
    int r = LockPort(dir.path().c_str(), "ttyS4", 0, &holder);
    finished.set_value();
    unblock.join();
    EXPECT_EQ(-1, r);
    EXPECT_EQ(0, holder);
    EXPECT_EQ(lock + " is no lock file; the port counts as locked.", FailureReason());
    UnlockPort();
    struct stat st = {};
    EXPECT_EQ(0, lstat(lock.c_str(), &st));  // left as it was
    EXPECT_EQ(row.type, st.st_mode & S_IFMT);
    EXPECT_EQ("<missing>", dir.Read("LTMP." + std::to_string(getpid())));
  }
}

// Another process keeps the lock file locked (flock) for longer than any taker replaces one:
// the port counts as locked after a second; a stop signal ends the wait sooner.
TEST(PortLock, ALockFileLockedForGood) {
  TempDir dir;
  dir.Write("LCK..ttyS4", PidText(kDeadPid));
  int other = open(dir.Path("LCK..ttyS4").c_str(), O_RDONLY);
  ASSERT_LE(0, other);
  ASSERT_EQ(0, flock(other, LOCK_EX));
  for (long long stop_after : {-1LL, 300LL}) {
    SCOPED_TRACE(stop_after);
    FakeLine line;
    long long start = line.now_ms;
    if (stop_after >= 0) line.stop_at_ms = start + stop_after;
    long holder = -5;
    int r = LockPort(dir.path().c_str(), "ttyS4", 0, &holder);
    EXPECT_EQ(stop_after < 0 ? -1 : -2, r);
    EXPECT_EQ(stop_after < 0 ? 1000 : 300, line.now_ms - start);
    if (stop_after < 0) {
      EXPECT_EQ(0, holder);
      EXPECT_EQ(dir.Path("LCK..ttyS4") + " stays locked by another process; the port counts as locked.",
                FailureReason());
    }
    EXPECT_EQ(PidText(kDeadPid), dir.Read("LCK..ttyS4"));
  }
  close(other);
}

// Many processes find one stale lock at the same moment: exactly one of them takes the
// port, and the lock names it; every other one finds the lock of a live process. Each taker
// is slow to tell whether a process exists (as on a busy machine), which keeps the moment
// between judging the lock stale and replacing it open for the others.
TEST(PortLock, OneOfManyTakersOfAStaleLockWins) {
  constexpr int kTakers = 20;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    dir.Write("LCK..ttyS5", PidText(kDeadPid));
    int go[2], results[2], done[2];
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(results));
    ASSERT_EQ(0, pipe(done));
    struct Result {
      long pid;
      int r;
    };
    std::vector<pid_t> children;
    for (int i = 0; i < kTakers; ++i) {
      pid_t pid = fork();
      ASSERT_LE(0, pid);
      if (pid == 0) {
        close(go[1]);
        close(done[1]);
        char c;
        while (read(go[0], &c, 1) < 0) {  // all start together, when the pipe closes
        }
        g_platform.ProcessExists = [](long pid) {
          usleep(5000);
          return kPosixPlatform.ProcessExists(pid);
        };
        long holder = 0;
        Result res = {static_cast<long>(getpid()), LockPort(dir.path().c_str(), "ttyS5", 0, &holder)};
        (void)!write(results[1], &res, sizeof res);
        // A winner stays alive until every taker has looked.
        while (read(done[0], &c, 1) < 0) {
        }
        _exit(0);
      }
      children.push_back(pid);
    }
    close(go[0]);
    close(results[1]);
    close(done[0]);
    close(go[1]);
    std::vector<long> winners;
    int others = 0;
    for (int i = 0; i < kTakers; ++i) {
      Result res;
      ASSERT_EQ(static_cast<ssize_t>(sizeof res), read(results[0], &res, sizeof res));
      if (res.r == 0) {
        winners.push_back(res.pid);
      } else if (res.r == -1) {
        ++others;
      }
    }
    std::string lock = dir.Read("LCK..ttyS5");
    close(done[1]);
    close(results[0]);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    ASSERT_EQ(1u, winners.size());
    EXPECT_EQ(kTakers - 1, others);
    EXPECT_EQ(PidText(winners[0]), lock);
  }
}
