// Starting a link program through the real /bin/sh: what happens between the fork and the
// exec.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/platform_calls.h"
#include "tests/support/temp_dir.h"

namespace {

long long MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void StopTheChild(long pid) { kill(static_cast<pid_t>(pid), SIGTERM); }

std::string g_marker;
void WriteMarkerSlowly(long pid) {
  usleep(100 * 1000);
  if (std::FILE* f = std::fopen(g_marker.c_str(), "w")) {
    std::fprintf(f, "%ld\n", pid);
    std::fclose(f);
  }
}

}  // namespace

// SIGTERM aimed at the child in the instant after the fork, before it has put the default
// actions back: it must end the child (128 + 15, the shell never runs), and must not run our
// handler there, which would write into the stop pipe that the child shares with us and make
// every later wait of ours end at once.
TEST(RunCommand, AStopSignalInTheInstantOfTheFork) {
  InstallStopSignals();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(128 + SIGTERM, kPosixPlatform.RunCommand("exit 3", -1, StopTheChild));
    EXPECT_EQ(0, kPosixPlatform.StopSignal());
    long long start = MonotonicMs();
    kPosixPlatform.SleepMs(50);
    EXPECT_GE(MonotonicMs() - start, 50);
  }
}

// The hook runs before the child may exec the shell (the lock is rewritten there); the
// program starts with the stop signals neither blocked nor ignored.
TEST(RunCommand, TheHookRunsBeforeTheProgramStarts) {
  TempDir dir;
  g_marker = dir.Path("marker");
  std::string out = dir.Path("out");
  std::string command = "echo $$ > " + out + "; cat " + g_marker + " >> " + out +
                        "; grep -E '^Sig(Blk|Ign)' /proc/self/status >> " + out;
  ASSERT_EQ(0, kPosixPlatform.RunCommand(command.c_str(), -1, WriteMarkerSlowly));
  std::string text = dir.Read("out");
  size_t nl = text.find('\n');
  ASSERT_NE(std::string::npos, nl) << text;
  // The shell's pid is the one the hook was given.
  EXPECT_EQ(text.substr(0, nl), text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1)) << text;
  // Bits 1 (SIGHUP), 2 (SIGINT) and 15 (SIGTERM): 0x4003.
  for (const char* field : {"SigBlk:\t", "SigIgn:\t"}) {
    size_t at = text.find(field);
    ASSERT_NE(std::string::npos, at) << text;
    unsigned long long bits = std::stoull(text.substr(at + 8, 16), nullptr, 16);
    EXPECT_EQ(0u, bits & 0x4003u) << field << text;
  }
}
