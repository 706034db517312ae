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
