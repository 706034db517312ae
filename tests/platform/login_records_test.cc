#include "platform/login_records.h"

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
