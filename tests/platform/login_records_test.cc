#include "platform/login_records.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/login_record_files.h"
#include "tests/support/temp_dir.h"

TEST(LoginRecordsTest, LineNames) {
  TempDir dir;
  std::string link = dir.Path("modem");
  ASSERT_EQ(0, symlink("/dev/ttyS0", link.c_str()));
  struct {
    std::string device;
    std::string line;
  } rows[] = {
      {"/dev/ttyS0", "ttyS0"},
      {link, "ttyS0"},                                        // a link is resolved
      {"/dev/serial/by-id/usb-none", "serial/by-id/usb-none"},  // a link that is missing stays
      {dir.Path("elsewhere"), dir.Path("elsewhere")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.device);
    EXPECT_EQ(row.line, LineNameForDevice(row.device.c_str()));
  }
}

TEST(LoginRecordsTest, EntriesOfOneRun) {
  LoginRecordFiles files;
  RecordLineWaiting("/dev/ttyS0");
  EXPECT_EQ("LOGIN_PROCESS LOGIN ttyS0 tyS0 ", files.Utmp());
  RecordLineInUse("bob\x1b", "33600 bit/s");
  EXPECT_EQ("USER_PROCESS bob? ttyS0 tyS0 33600 bit/s", files.Utmp());
  RecordLineFree();
  RecordLineFree();  // ended once only
  EXPECT_EQ("DEAD_PROCESS  ttyS0 tyS0 ", files.Utmp());
  EXPECT_EQ("LOGIN_PROCESS LOGIN ttyS0 tyS0 |USER_PROCESS bob? ttyS0 tyS0 33600 bit/s|DEAD_PROCESS  ttyS0 tyS0 ",
            files.Wtmp());
  for (const utmpx& u : files.Records(files.wtmp)) EXPECT_EQ(getpid(), u.ut_pid);
}

// The caller's name and the host text as who and last show them: no byte that drives the
// reader's terminal (C0, ESC, 0x9B) or reorders the line (bidirectional controls).
TEST(LoginRecordsTest, NamesAreShownSafely) {
  struct Row {
    const char* user;
    const char* host;
    const char* shown;
  } rows[] = {
      {"bob\x1b[2J", "33600\nbit/s", "USER_PROCESS bob?[2J ttyS0 tyS0 33600?bit/s"},
      {"bob\x9b" "2J", "\xc2\x9b" "1m", "USER_PROCESS bob?2J ttyS0 tyS0 ?1m"},
      {"bob\xe2\x80\xae", "\xe2\x81\xa6x", "USER_PROCESS bob? ttyS0 tyS0 ?x"},
      {"J\xc3\xbcrgen", "2400", "USER_PROCESS J\xc3\xbcrgen ttyS0 tyS0 2400"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    LoginRecordFiles files;
    RecordLineWaiting("/dev/ttyS0");
    RecordLineInUse(row.user, row.host);
    EXPECT_EQ(row.shown, files.Utmp());
    RecordLineFree();
  }
}

TEST(LoginRecordsTest, NothingWithoutFilesOrBeforeWaiting) {
  LoginRecordFiles files;
  RecordLineInUse("bob", "");  // no waiting entry yet: nothing to change
  RecordLineFree();
  SetLoginRecordFiles(nullptr, nullptr);
  RecordLineWaiting("/dev/ttyS0");
  RecordLineFree();
  EXPECT_EQ("", files.Utmp());
  EXPECT_EQ("", files.Wtmp());
}

// As login(1) does: a record file that does not exist is not made. A system without wtmp (its
// administrator removed it to keep no history) stays without one, and a mistyped VELDAN_UTMP
// leaves no stray file. A file that exists gets the run's records.
TEST(LoginRecordsTest, MissingFilesAreNotCreated) {
  TempDir dir;
  struct {
    const char* name;
    bool utmp_exists, wtmp_exists;
  } rows[] = {
      {"neither exists", false, false},
      {"only wtmp exists", false, true},
      {"only utmp exists", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string utmp = dir.Path(std::string(row.name) + ".utmp");
    std::string wtmp = dir.Path(std::string(row.name) + ".wtmp");
    if (row.utmp_exists) dir.Write(std::string(row.name) + ".utmp", "");
    if (row.wtmp_exists) dir.Write(std::string(row.name) + ".wtmp", "");
    SetLoginRecordFiles(utmp.c_str(), wtmp.c_str());
    RecordLineWaiting("/dev/ttyS0");
    RecordLineInUse("bob", "33600 bit/s");
    RecordLineFree();
    SetLoginRecordFiles(nullptr, nullptr);
    // The size of each file in records, -1 when it is missing.
    auto records = [](const std::string& path) {
      struct stat st;
      return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size / sizeof(utmpx)) : -1L;
    };
    EXPECT_EQ(row.utmp_exists ? 1 : -1, records(utmp));  // one entry for the line, rewritten
    EXPECT_EQ(row.wtmp_exists ? 3 : -1, records(wtmp));  // waiting, in use, free
  }
}

// A failed login is appended to btmp as login(1) writes one, into a file made for root only:
// a caller sometimes types a password where the name goes.
TEST(LoginRecordsTest, FailedLoginsGoToBtmp) {
  LoginRecordFiles files;
  std::string btmp = files.dir.Path("btmp");
  SetFailedLoginFile(btmp.c_str());
  RecordFailedLogin("/dev/ttyS0", "ann\x1b[2J", "5551234");
  RecordFailedLogin("/dev/ttyS0", nullptr, "");
  RecordFailedLogin("/dev/ttyS0", "", "\xe2\x80\xae" "5551234");
  SetFailedLoginFile(nullptr);
  RecordFailedLogin("/dev/ttyS0", "bob", "1");  // no file named: nothing
  EXPECT_EQ("LOGIN_PROCESS ann?[2J ttyS0 tyS0 5551234|LOGIN_PROCESS (unknown) ttyS0 tyS0 |"
            "LOGIN_PROCESS (unknown) ttyS0 tyS0 ?5551234",
            LoginRecordFiles::Describe(files.Records(btmp)));
  for (const utmpx& u : files.Records(btmp)) EXPECT_EQ(getpid(), u.ut_pid);
  struct stat st;
  ASSERT_EQ(0, stat(btmp.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // The utmp and wtmp of the line are not touched.
  EXPECT_EQ("", files.Utmp());
  EXPECT_EQ("", files.Wtmp());
}
