// Starting a link program through the real /bin/sh: what happens between the fork and the
// exec.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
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
    EXPECT_EQ(128 + SIGTERM, kPosixPlatform.RunCommand("exit 3", -1, StopTheChild, 1000));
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
  ASSERT_EQ(0, kPosixPlatform.RunCommand(command.c_str(), -1, WriteMarkerSlowly, 1000));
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

// On a stop the program's process group gets SIGTERM, and the program its grace before
// SIGKILL: pppd needs seconds for its ip-down scripts and its goodbye to the peer. The
// program here takes two seconds over its end; the stop comes from the program itself.
TEST(RunCommand, AStoppedProgramHasItsGrace) {
  struct Row {
    int grace_ms;
    int result;
  } rows[] = {
      {5000, 0},             // it ends as it chose
      {1000, 128 + SIGKILL}, // too short: killed halfway
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.grace_ms);
    // In a process of its own: the stop it receives stays there.
    pid_t pid = fork();
    ASSERT_LE(0, pid);
    if (pid == 0) {
      InstallStopSignals();
      _exit(kPosixPlatform.RunCommand(
          "trap 'sleep 2; exit 0' TERM; kill -TERM $PPID; while :; do sleep 0.1; done", -1, nullptr,
          row.grace_ms));
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(row.result, WEXITSTATUS(status));
  }
}
