// The real port's reads and writes, on a pseudo-terminal: non-blocking for us, blocking for
// the link program that shares the open port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/platform_calls.h"

namespace {

// A pseudo-terminal whose slave side is opened as our port.
class DeviceIo : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallStopSignals();
    char name[64];
    int slave = -1;
    ASSERT_EQ(0, openpty(&master_, &slave, name, nullptr, nullptr));
    close(slave);
    port_ = kPosixPlatform.OpenDevice(name);
    ASSERT_GE(port_, 0);
  }
  void TearDown() override {
    if (port_ >= 0) close(port_);
    if (master_ >= 0) close(master_);
  }
  int master_ = -1;
  int port_ = -1;
};

}  // namespace

// A text far larger than the terminal's queue goes out in one call while the far end reads
// it; with nobody reading, the call gives up after the stall time with what went.
TEST_F(DeviceIo, AWriteTakesAllThatTheFarEndReadsAndStopsWhenItStalls) {
  const std::string text(256 * 1024, 'x');
  std::string got;
  std::thread reader([&] {
    char buf[8192];
    while (got.size() < text.size()) {
      // A writer that gave up early must fail the test, not leave the reader blocked.
      struct pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) break;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  EXPECT_EQ(static_cast<int>(text.size()),
            kPosixPlatform.DeviceWrite(port_, text.data(), static_cast<int>(text.size()), 30000));
  reader.join();
  EXPECT_EQ(text, got);

  int n = kPosixPlatform.DeviceWrite(port_, text.data(), static_cast<int>(text.size()), 100);
  EXPECT_GT(n, 0);
  EXPECT_LT(n, static_cast<int>(text.size()));
  EXPECT_EQ(0, kPosixPlatform.DeviceWrite(port_, text.data(), 1, 100));
}

// Our descriptor never blocks (a read with nothing queued comes back after its time); the
// link program gets the same open port blocking, and ours is non-blocking again afterwards.
TEST_F(DeviceIo, ThePortIsBlockingOnlyForTheLinkProgram) {
  EXPECT_NE(0, fcntl(port_, F_GETFL) & O_NONBLOCK);
  char c;
  EXPECT_EQ(0, kPosixPlatform.DeviceRead(port_, &c, 20));
  ASSERT_EQ(1, write(master_, "k", 1));
  EXPECT_EQ(1, kPosixPlatform.DeviceRead(port_, &c, 1000));
  EXPECT_EQ('k', c);

  // The fourth octal digit from the right of fdinfo's flags holds O_NONBLOCK (04000).
  std::string fd = std::to_string(port_);
  std::string check = "awk '/^flags:/ { d = substr($2, length($2) - 3, 1); exit (d >= 4 ? 1 : 0) }' /proc/$$/fdinfo/" + fd;
  EXPECT_EQ(0, kPosixPlatform.RunCommand(check.c_str(), port_, nullptr, 1000));
  EXPECT_NE(0, fcntl(port_, F_GETFL) & O_NONBLOCK);
}
