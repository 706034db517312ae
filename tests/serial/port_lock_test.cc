#include "serial/port_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace {

std::string PidText(long pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

// A pid above the kernel's limit: no such process can exist.
constexpr long kDeadPid = 2147483646;

}  // namespace

TEST(PortLock, TakesAndReleasesTheLock) {
  TempDir dir;
  long holder = 0;
  ASSERT_EQ(0, LockPort(dir.path().c_str(), "/dev/ttyS3", &holder));
  EXPECT_EQ(PidText(getpid()), dir.Read("LCK..ttyS3"));
  EXPECT_EQ(11u, dir.Read("LCK..ttyS3").size());
  EXPECT_EQ("<missing>", dir.Read("LTMP." + std::to_string(getpid())));  // no temporary left
  ASSERT_EQ(0, LockPort(dir.path().c_str(), "/dev/ttyS3", &holder));  // ours already
  UnlockPort();
  EXPECT_EQ("<missing>", dir.Read("LCK..ttyS3"));
  UnlockPort();  // twice is harmless
}

TEST(PortLock, OthersLocks) {
  TempDir dir;
  struct Row {
    const char* name;
    std::string content;
    int result;
    long holder;
  } rows[] = {
      {"live process", PidText(1), -1, 1},
      {"dead process: stale", PidText(kDeadPid), 0, 0},
      {"garbage: stale", "hello\n", 0, 0},
      {"empty: stale", "", 0, 0},
      {"live pid without padding", "1\n", -1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dir.Write("LCK..ttyUSB0", row.content);
    long holder = 0;
    EXPECT_EQ(row.result, LockPort(dir.path().c_str(), "/dev/ttyUSB0", &holder));
    EXPECT_EQ(row.holder, holder);
    EXPECT_EQ(row.result == 0 ? PidText(getpid()) : row.content, dir.Read("LCK..ttyUSB0"));
    UnlockPort();
  }
}

TEST(PortLock, NoLockingAndFailures) {
  TempDir dir;
  long holder = 0;
  EXPECT_EQ(0, LockPort("none", "/dev/ttyS0", &holder));
  EXPECT_EQ(0, LockPort(nullptr, "/dev/ttyS0", &holder));
  EXPECT_EQ(-2, LockPort(dir.Path("missing").c_str(), "/dev/ttyS0", &holder));
  // A lock that another process took over since is not ours to remove.
  ASSERT_EQ(0, LockPort(dir.path().c_str(), "ttyS1", &holder));
  dir.Write("LCK..ttyS1", PidText(1));
  UnlockPort();
  EXPECT_EQ(PidText(1), dir.Read("LCK..ttyS1"));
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
    ASSERT_EQ(0, LockPort(dir.path().c_str(), "/dev/ttyS2", &holder));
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
}
