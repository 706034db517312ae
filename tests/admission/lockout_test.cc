#include "admission/lockout.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "admission/lockout_state.h"
#include "settings/settings.h"
#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

namespace {

class LockoutTest : public ::testing::Test {
 protected:
  LockoutTest() {
    setenv("VELDAN_STATE_DIR", dir.path().c_str(), 1);
    g_settings.LOCKOUT = 3;
    g_settings.LockoutSeconds = 900;
    SetSetting(g_settings.CallerNumber, "5551234");
    SetSetting(g_settings.LoginName, "ann");
  }
  ~LockoutTest() override { unsetenv("VELDAN_STATE_DIR"); }

  FakeLine line;
  TempDir dir;
};

}  // namespace

// Lines failing at the same moment, many times over, each in a process of its own: every
// failure counts exactly once, for the number and for each line's name.
TEST_F(LockoutTest, LinesFailingAtTheSameMomentCountOnceEach) {
  constexpr int kLines = 4;
  constexpr int kFailures = 50;
  int go[2];
  ASSERT_EQ(0, pipe(go));
  std::vector<pid_t> children;
  for (int i = 0; i < kLines; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(3);  // all start together when the pipe closes
      SetSetting(g_settings.LoginName, ("line" + std::to_string(i)).c_str());
      for (int n = 0; n < kFailures; ++n) CountFailedLogin(true);
      // Nothing went wrong on the way: no report on the console.
      _exit(line.console.empty() ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(kLines * kFailures, LockoutFailuresInFile(dir.path(), LockoutKind::Number, "5551234"));
  for (int i = 0; i < kLines; ++i) {
    EXPECT_EQ(kFailures, LockoutFailuresInFile(dir.path(), LockoutKind::Name, "line" + std::to_string(i)));
  }
  EXPECT_EQ("<missing>", dir.Read("lockout.new"));
  EXPECT_EQ("<missing>", dir.Read("lockout.damaged"));
  EXPECT_EQ(1, CallerNumberLockedOut());
}

// The number and the name count apart; callers without caller ID are one number; a locked
// name's own refusals do not count for it; without LOCKOUT nothing is read or written.
TEST_F(LockoutTest, WhatCountsForWhom) {
  CountFailedLogin(true);
  CountFailedLogin(true);
  EXPECT_EQ(0, CallerNumberLockedOut());
  EXPECT_EQ(0, LoginNameLockedOut());
  CountFailedLogin(false);
  EXPECT_EQ(1, CallerNumberLockedOut());
  EXPECT_EQ(0, LoginNameLockedOut());
  SetSetting(g_settings.CallerNumber, "5550000");
  EXPECT_EQ(0, CallerNumberLockedOut());
  CountFailedLogin(true);
  EXPECT_EQ(1, LoginNameLockedOut());

  g_settings.CallerNumber.reset();
  for (int i = 0; i < 3; ++i) CountFailedLogin(false);
  EXPECT_EQ(3, LockoutFailuresInFile(dir.path(), LockoutKind::Number, ""));
  EXPECT_EQ(1, CallerNumberLockedOut());

  // The window runs on the calendar clock.
  line.now_ms += 900'000;
  EXPECT_EQ(0, CallerNumberLockedOut());
  EXPECT_EQ(0, LoginNameLockedOut());

  g_settings.LOCKOUT = 0;
  setenv("VELDAN_STATE_DIR", dir.Path("never").c_str(), 1);
  CountFailedLogin(true);
  EXPECT_EQ(0, CallerNumberLockedOut());
  EXPECT_EQ("<missing>", dir.Read("never"));
}

// A state that cannot be used locks nobody out, and says so; a damaged one is set aside with
// a warning and the line goes on from an empty state.
TEST_F(LockoutTest, ABrokenStateLocksNobodyOut) {
  dir.Write("lockout", "1000000000 N 5551234\n1000000000 N 5551234\n1000000000 N 5551234\n\x1b[2J\n");
  EXPECT_EQ(0, CallerNumberLockedOut());
  EXPECT_NE(std::string::npos, line.console.find("\r\nVELDAN: Lockout state in " + dir.path() +
                                                  " damaged (line 4 is not an entry): set aside as " +
                                                  dir.Path("lockout.damaged") + ", starting empty.\r\n"))
      << line.console;
  EXPECT_EQ("LOCKOUT STATE DAMAGED, SET ASIDE!", std::string(g_settings.EventMessage));
  EXPECT_NE("<missing>", dir.Read("lockout.damaged"));
  line.console.clear();
  CountFailedLogin(true);
  EXPECT_EQ(1, LockoutFailuresInFile(dir.path(), LockoutKind::Number, "5551234"));
  EXPECT_EQ("", line.console);

  setenv("VELDAN_STATE_DIR", "/proc/veldan-cannot-be-here", 1);
  for (int i = 0; i < 3; ++i) CountFailedLogin(true);
  EXPECT_EQ(0, CallerNumberLockedOut());
  EXPECT_NE(std::string::npos, line.console.find("\r\nVELDAN: Error using the lockout state in /proc/veldan-cannot-be-here\r\n"));
}

// A state that reads well but cannot be written (a full disk) still locks out whom it names:
// the check needs no write, and one that fails (here: pruning an old entry) is only reported.
TEST_F(LockoutTest, AStateThatCannotBeWrittenStillLocksOut) {
  long long now = line.now_ms / 1000;
  std::string recent = std::to_string(now - 10);
  dir.Write("lockout", std::to_string(now - 10'000) + " N 5550000\n" + recent + " N 5551234\n" + recent +
                           " N 5551234\n" + recent + " N 5551234\n" + recent + " L ann\n" + recent + " L ann\n" +
                           recent + " L ann\n");
  ASSERT_EQ(0, mkdir(dir.Path("lockout.new").c_str(), 0700));  // the new file cannot be made
  EXPECT_EQ(1, CallerNumberLockedOut());
  EXPECT_EQ(1, LoginNameLockedOut());
  EXPECT_NE(std::string::npos, line.console.find("\r\nVELDAN: Error using the lockout state in " + dir.path() + "\r\n"))
      << line.console;
  EXPECT_EQ(3, LockoutFailuresInFile(dir.path(), LockoutKind::Number, "5551234"));
}

// A name counts whatever the case of its letters A to Z: a RADIUS server often takes "ANN"
// for "ann", and a caller must not get N guesses more for each spelling. Unlocking any
// spelling clears them all.
TEST_F(LockoutTest, ANameCountsInAnyCase) {
  for (const char* spelling : {"Ann", "ANN", "aNn"}) {
    SetSetting(g_settings.LoginName, spelling);
    CountFailedLogin(true);
  }
  for (const char* spelling : {"ann", "ANN", "AnN"}) {
    SCOPED_TRACE(spelling);
    SetSetting(g_settings.LoginName, spelling);
    EXPECT_EQ(1, LoginNameLockedOut());
  }
  SetSetting(g_settings.LoginName, "anna");
  EXPECT_EQ(0, LoginNameLockedOut());
  EXPECT_EQ(0, UnlockKey("aNN"));
  SetSetting(g_settings.LoginName, "ann");
  EXPECT_EQ(0, LoginNameLockedOut());
}
