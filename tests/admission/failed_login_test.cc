// What each failed login leaves, over whole runs (a caller on line at 33600 from 5551234):
// the btmp record that lastb shows and the journal entry, and never the password.
#include "admission/failed_login.h"

#include <stdio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "main/call_sequence.h"
#include "platform/journal.h"
#include "platform/login_records.h"
#include "settings/settings.h"
#include "tests/support/call_fixture.h"
#include "tests/support/datagram_sink.h"
#include "tests/support/login_record_files.h"

namespace {

// Runs whole calls against a btmp file and a journal sink of the test's own. A row's script
// prepares the answers, RunCall plays the call, and what it left is read back through lastb and
// the sink.
class FailedLoginTest : public CallFixture {
 protected:
  // Not gtest's SetUp: the test calls it for each row, once that row's FakeLine exists and before
  // its script, so that a script can still change settings made here, as the RADIUS and lockout
  // rows do.
  void Setup(FakeLine& l) {
    std::remove(dir.Path("events.log").c_str());
    Configure();
    g_settings.CallerOnLine = 1;
    SetSetting(g_settings.CallerSpeed, "33600");
    SetSetting(g_settings.CallerNumber, "5551234");
    SetSetting(g_settings.LIST, dir.Write("users.dat", "ann,Zq7-secret\nbob\n").c_str());
    SetSetting(g_settings.PPP, "ppp %L");
    g_settings.LTIM = 20;
    g_settings.PTIM = 20;
    SetJournal(true, journal.path().c_str());
    SetFailedLoginFile(btmp.c_str());
    (void)l;
  }

  // lastb's lines for the test's btmp, without its closing "btmp begins" line.
  std::vector<std::string> Lastb() {
    std::vector<std::string> lines;
    // Error output is joined in, so a lastb that fails shows up as a line of its own instead of
    // passing for an empty record.
    std::string command = "lastb -w -f " + btmp + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
      std::string l(buf);
      // The blank line and the closing line come even with a single record; left in, one failure
      // would count as three lines.
      if (l.find("btmp begins") != std::string::npos || l == "\n") continue;
      lines.push_back(l);
    }
    pclose(p);
    return lines;
  }

  FailedLoginTest() {
    mkdir(dir.Path("state").c_str(), 0700);
    // The lockout row writes its state file in this folder; the destructor unsets the variable so
    // that later tests in the process do not inherit it.
    setenv("VELDAN_STATE_DIR", dir.Path("state").c_str(), 1);
  }
  ~FailedLoginTest() override { unsetenv("VELDAN_STATE_DIR"); }

  DatagramSink journal{dir.Path("journal")};
  std::string btmp = dir.Path("btmp");
};

}  // namespace

TEST_F(FailedLoginTest, EachFailureIsRecordedOnce) {
  struct Row {
    const char* name;
    std::function<void(FakeLine&)> script;
    // 17 is a call that ended without a name, 19 one that failed after a name was given, 0 a login
    // that went through.
    int code;
    const char* user;    // in btmp and the journal; nullptr: no record at all
    const char* reason;  // VELDAN_REASON
  } rows[] = {
      {"wrong password", [](FakeLine& l) { l.On("Login: ", "ann\r").On("Password: ", "Zq7-guess\r").ModemHangup(); },
       19, "ann", "wrong-password"},
      {"no name in time", [](FakeLine& l) { l.ModemHangup(); }, 17, "(unknown)", "timeout"},
      {"no password in time", [](FakeLine& l) { l.On("Login: ", "ann\r").ModemHangup(); }, 19, "ann", "timeout"},
      {"a name RADIUS refuses",
       [](FakeLine& l) {
         SetSetting(g_settings.RADIUS, "/etc/veldan/radiusclient.conf");
         l.helper_replies = {"result=reject\n"};
         l.On("Login: ", "carol\r").On("Password: ", "Zq7-guess\r").ModemHangup();
       },
       19, "carol", "refused"},
      {"a name the lockout refuses, with its right password",
       [this](FakeLine& l) {
         g_settings.LOCKOUT = 1;
         g_settings.LockoutSeconds = 900;
         // With a limit of 1, one failure 10 seconds old is enough, well inside the 900 second
         // window: at a clock of 1000000000000 ms the line reads "999999990 L ann". The password
         // typed next is right, so only the lockout can refuse it.
         dir.Write("state/lockout", std::to_string(l.now_ms / 1000 - 10) + " L ann\n");
         l.On("Login: ", "ann\r").On("Password: ", "Zq7-secret\r").ModemHangup();
       },
       19, "ann", "locked-out"},
      {"the caller hangs up at the password: nothing was tried",
       [](FakeLine& l) { l.On("Login: ", "ann\r").DropCarrierOn("Password: ").ModemHangup(); }, 19, nullptr, nullptr},
      {"six blank answers: nothing was tried",
       [](FakeLine& l) {
         for (int i = 0; i < 6; ++i) l.On("Login: ", "\r");
         l.ModemHangup();
       },
       17, nullptr, nullptr},
      {"a good login", [](FakeLine& l) { l.On("Login: ", "ann\r").On("Password: ", "Zq7-secret\r").ModemAttention(); },
       0, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // lastb lists all records in the file, so one left by an earlier row would break the count of
    // one below.
    std::remove(btmp.c_str());
    FakeLine fresh;
    Setup(fresh);
    row.script(fresh);
    EXPECT_EQ(row.code, RunCall()) << fresh.console;
    std::vector<std::string> entries = journal.Take(200);
    std::vector<std::vector<std::string>> failed;
    for (const std::string& e : entries) {
      std::vector<std::string> f = JournalFields(e);
      if (JournalField(f, "VELDAN_EVENT") == "login-failed") failed.push_back(f);
      // The typed password is in no entry, failed or not.
      EXPECT_EQ(std::string::npos, e.find("Zq7-guess"));
      EXPECT_EQ(std::string::npos, e.find("Zq7-secret\n"));
    }
    if (!row.user) {
      EXPECT_TRUE(failed.empty());
      // Where nothing was tried, not even an empty btmp may be made.
      EXPECT_EQ("<missing>", dir.Read("btmp"));
      continue;
    }
    std::vector<std::string> lastb = Lastb();
    ASSERT_EQ(1u, failed.size());
    const std::vector<std::string>& f = failed[0];
    EXPECT_EQ("4", JournalField(f, "PRIORITY"));
    EXPECT_EQ("veldan", JournalField(f, "SYSLOG_IDENTIFIER"));
    EXPECT_EQ(row.reason, JournalField(f, "VELDAN_REASON"));
    // The two records differ for a caller without a name: btmp has "(unknown)", the journal an
    // empty login.
    EXPECT_EQ(std::string(row.user) == "(unknown)" ? "" : row.user, JournalField(f, "VELDAN_LOGIN"));
    EXPECT_EQ("ttyS0", JournalField(f, "VELDAN_LINE"));
    EXPECT_EQ("5551234", JournalField(f, "VELDAN_CALLER"));
    ASSERT_EQ(1u, lastb.size());
    // "ann      ttyS0        5551234          Thu Dec 17 05:50 - 05:50  (00:00)"
    EXPECT_EQ(0u, lastb[0].find(row.user)) << lastb[0];
    EXPECT_NE(std::string::npos, lastb[0].find(" ttyS0 ")) << lastb[0];
    EXPECT_NE(std::string::npos, lastb[0].find(" 5551234 ")) << lastb[0];
    struct stat st;
    ASSERT_EQ(0, stat(btmp.c_str(), &st));
    // The row began without the file, so this is the mode it was created with; the mask drops the
    // file type bits.
    EXPECT_EQ(0600u, st.st_mode & 0777);
  }
}
