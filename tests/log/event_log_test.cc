/*
 * Checks the log file's side of events: which letters produce a line, how the file's name is
 * fixed, and what is returned when opening or writing fails. A test fills the global settings,
 * opens the log with OpenLog and then writes through Log, which puts the text into EventMessage
 * before LogEvent reads it.
 */
#include "log/event_log.h"

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

namespace {

class EventLogTest : public ::testing::Test {
 protected:
  // A null argument leaves its setting untouched, so after a reset that setting stays absent
  // instead of becoming empty.
  void Configure(const char* file, const char* incl, const char* logs) {
    if (file) SetSetting(g_settings.FILE, (dir.path() + "/" + file).c_str());
    if (incl) SetSetting(g_settings.INCL, incl);
    if (logs) SetSetting(g_settings.LOGS, logs);
  }
  void Log(const char* message, char letter) {
    g_settings.EventMessage = message;
    LogEvent(letter);
  }
  FakeLine line;
  TempDir dir;
};

}  // namespace

TEST_F(EventLogTest, WhichEventsAreWritten) {
  struct Row {
    const char* name;
    const char* file;
    const char* incl;
    const char* logs;
    std::string written;
  } rows[] = {
      {"all letters", "a.log", "BRNOLSQPIJMZEX", "%E", "VELDAN STARTED.\r\nRING.\r\nVELDAN ENDED.\r\n"},
      {"lower case, other order", "b.log", "xr", "%E", "RING.\r\n"},
      {"INCL absent", "c.log", nullptr, "%E", ""},
      {"LOGS absent", "d.log", "BRE", nullptr, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Since Configure skips nulls, the row without LOGS would otherwise inherit "%E" from the row
    // before it.
    ResetSettings();
    InitDefaults();
    Configure(row.file, row.incl, row.logs);
    ASSERT_EQ(0, OpenLog());
    Log("VELDAN STARTED.", 'B');
    Log("RING.", 'R');
    Log("VELDAN ENDED.", 'E');
    CloseLog();
    std::string content = dir.Read(row.file);
    // No file and an empty file both count as nothing written.
    EXPECT_EQ(row.written, content == "<missing>" ? "" : content);
  }
}

TEST_F(EventLogTest, EventIncluded) {
  EXPECT_EQ(0, EventIncluded('B'));  // no FILE, no INCL
  SetSetting(g_settings.INCL, "rx");
  EXPECT_EQ(0, EventIncluded('R'));  // still no FILE
  Configure("x.log", nullptr, nullptr);
  // Case is ignored both ways: "rx" matches R as well as x.
  EXPECT_EQ(1, EventIncluded('R'));
  EXPECT_EQ(1, EventIncluded('x'));
  EXPECT_EQ(0, EventIncluded('E'));
}

TEST_F(EventLogTest, NameIsFixedAtOpenAndLinesAreAppendedAndFlushedAtOnce) {
  dir.Write("line2.log", "old line\r\n");
  // %T takes TASK at the time of OpenLog: 2 gives line2.log, and the later change to 3 must not
  // start a line3.log.
  Configure("line%T.log", "L", "%E %L %S");
  SetSetting(g_settings.TASK, "2");
  ASSERT_EQ(0, OpenLog());
  SetSetting(g_settings.TASK, "3");
  SetSetting(g_settings.LoginName, "bob");
  // Two characters here, yet eight asterisks in the line, so the log does not show the password's
  // length either.
  SetSetting(g_settings.UserPassword, "pw");
  Log("LOGIN.", 'L');
  // Readable before the log is closed: a run killed now loses nothing.
  EXPECT_EQ("old line\r\nLOGIN. bob ********\r\n", dir.Read("line2.log"));
  EXPECT_EQ("<missing>", dir.Read("line3.log"));
}

TEST_F(EventLogTest, NoLogWhenTheFileCannotBeOpened) {
  Configure("no/such/dir/x.log", "B", "%E");
  EXPECT_EQ(-1, OpenLog());
  EXPECT_EQ(nullptr, LogStream);
  // With no stream open, logging an event is no error, so a run can go on without its log.
  EXPECT_EQ(0, LogEvent('B'));
  ResetSettings();
  EXPECT_EQ(0, OpenLog());  // FILE absent: no log, no failure
  EXPECT_EQ(nullptr, LogStream);
}

TEST_F(EventLogTest, AFullDiskIsReported) {
  // On Linux this device opens normally but refuses written data for lack of space, so OpenLog
  // succeeds and the failure first shows in LogEvent.
  SetSetting(g_settings.FILE, "/dev/full");
  SetSetting(g_settings.INCL, "B");
  SetSetting(g_settings.LOGS, "%E");
  ASSERT_EQ(0, OpenLog());
  EXPECT_EQ(-1, LogEvent('B'));
}
