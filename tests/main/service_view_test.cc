// What an operator sees of a whole run under systemd: the status reports, the console in the
// journal, and the login records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "main/call_sequence.h"
#include "platform/console.h"
#include "platform/service_notify.h"
#include "settings/settings.h"
#include "tests/support/call_fixture.h"
#include "tests/support/datagram_sink.h"
#include "tests/support/login_record_files.h"

namespace {

// The modem initialises, rings and connects at 33600; bob (listed) gets the PPP program.
void PppCall(FakeLine& l) {
  SetSetting(g_settings.PPP, "ppp %L");
  l.ModemInit().ModemRingAndConnect().On("Login: ", "bob\r").ModemHangup();
}

class ServiceViewTest : public CallFixture {
 protected:
  DatagramSink manager{dir.Path("notify")};
};

// The console as a terminal gets it, turned into the plain lines that the journal gets.
std::string PlainLines(const std::string& console) {
  std::string out, current;
  for (char c : console) {
    if (c == '\r' || c == '\a') continue;
    if (c != '\n') {
      current += c;
    } else if (!current.empty()) {
      out += current + "\n";
      current.clear();
    }
  }
  return out + current;
}

}  // namespace

TEST_F(ServiceViewTest, StatusReportsInOrder) {
  struct Row {
    const char* name;
    std::function<void(FakeLine&)> script;
    std::vector<std::string> reports;
  } rows[] = {
      {"a call for PPP", PppCall,
       {"READY=1\nSTATUS=waiting for a call", "STATUS=answering", "STATUS=caller on line at 33600 bit/s",
        "STATUS=bob on PPP", "STATUS=hanging up"}},
      {"-o: an unlisted caller for the BBS",
       [](FakeLine& l) {
         g_settings.CallerOnLine = 1;
         SetSetting(g_settings.CallerSpeed, "2400");
         SetSetting(g_settings.BBS, "bbs");
         l.On("Login: ", "eve\r").ModemHangup();
       },
       {"READY=1\nSTATUS=caller on line at 2400 bit/s", "STATUS=eve on BBS", "STATUS=hanging up"}},
      {"-o without a speed, no login name",
       [](FakeLine& l) {
         g_settings.CallerOnLine = 1;
         l.ModemHangup();
       },
       {"READY=1\nSTATUS=caller on line", "STATUS=hanging up"}},
      {"the modem never answers: never ready", [](FakeLine&) {}, {"STATUS=hanging up"}},
      {"no caller within RTIM",
       [](FakeLine& l) {
         g_settings.RTIM = 60;
         l.ModemInit();
       },
       {"READY=1\nSTATUS=waiting for a call"}},
      {"stopped while waiting",
       [](FakeLine& l) {
         l.ModemInit();
         l.stop_at_ms = l.now_ms + 60'000;
       },
       {"READY=1\nSTATUS=waiting for a call", "STOPPING=1\nSTATUS=stopping"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    Configure();
    SetNotifySocket(manager.path().c_str());
    row.script(fresh);
    RunCall();
    std::vector<std::string> got;
    for (std::vector<std::string> more; !(more = manager.Take(got.size() < row.reports.size() ? 1000 : 0)).empty();) {
      got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(row.reports, got);
  }
}

// A caller's name in the status line: no assignment of its own, nothing that drives the
// terminal of whoever runs systemctl status, nothing that reorders the line.
TEST_F(ServiceViewTest, StatusTextsCannotAddAssignments) {
  struct Row {
    const char* name;
    const char* sent;
  } rows[] = {
      {"bob\nMAINPID=1\x1b", "STATUS=bob?MAINPID=1? on PPP"},
      {"bob\x9b" "2J", "STATUS=bob?2J on PPP"},
      {"bob\xe2\x80\xae" "evil", "STATUS=bob?evil on PPP"},
      {"J\xc3\xbcrgen", "STATUS=J\xc3\xbcrgen on PPP"},
  };
  SetNotifySocket(manager.path().c_str());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent);
    NotifyStatus("%s on PPP", row.name);
    EXPECT_EQ(std::vector<std::string>{row.sent}, manager.Take(1000));
  }
}

TEST_F(ServiceViewTest, NotifySocketFromTheEnvironmentOnly) {
  unsetenv("NOTIFY_SOCKET");
  InitServiceNotify();
  EXPECT_EQ(0, NotifyService("READY=1"));  // nobody listens: nothing sent, no failure
  setenv("NOTIFY_SOCKET", manager.path().c_str(), 1);
  InitServiceNotify();
  EXPECT_EQ(nullptr, std::getenv("NOTIFY_SOCKET"));  // the link programs do not inherit it
  EXPECT_EQ(0, NotifyService("READY=1"));
  EXPECT_EQ(std::vector<std::string>{"READY=1"}, manager.Take(1000));
}

TEST_F(ServiceViewTest, ConsoleOfAWholeCallInTheJournal) {
  PppCall(line);
  EXPECT_EQ(0, RunCall());
  std::string terminal = line.console;
  ASSERT_NE(std::string::npos, terminal.find("\r\n"));

  FakeLine fresh;
  Configure();
  SetConsoleForJournal(true);
  PppCall(fresh);
  EXPECT_EQ(0, RunCall());
  const std::string& journal = fresh.console;
  EXPECT_EQ(std::string::npos, journal.find_first_of("\r\a"));
  EXPECT_EQ(std::string::npos, journal.find("\n\n"));
  EXPECT_NE('\n', journal.front());
  EXPECT_EQ(PlainLines(terminal), journal);
}

TEST_F(ServiceViewTest, LoginRecordsOfAWholeCall) {
  LoginRecordFiles files;
  // The PPP program looks at the records with who(1) while it has the line.
  std::string who_out = dir.Path("who.txt");
  SetSetting(g_settings.PPP, ("who " + files.utmp + " > " + who_out + " 2>&1").c_str());
  line.real_commands = true;
  line.ModemInit().ModemRingAndConnect().On("Login: ", "bob\r").ModemHangup();
  EXPECT_EQ(0, RunCall());
  EXPECT_EQ("LOGIN_PROCESS LOGIN ttyS0 tyS0 |USER_PROCESS bob ttyS0 tyS0 33600 bit/s|DEAD_PROCESS  ttyS0 tyS0 ",
            files.Wtmp());
  EXPECT_EQ("DEAD_PROCESS  ttyS0 tyS0 ", files.Utmp());
  std::string who = dir.Read("who.txt");
  EXPECT_NE(std::string::npos, who.find("bob")) << who;
  EXPECT_NE(std::string::npos, who.find("ttyS0")) << who;
  EXPECT_NE(std::string::npos, who.find("(33600 bit/s)")) << who;

  if (std::system("command -v last > /dev/null 2>&1") != 0) GTEST_SKIP() << "last(1) is not installed";
  std::string last_out = dir.Path("last.txt");
  ASSERT_EQ(0, std::system(("last -f " + files.wtmp + " > " + last_out + " 2>&1").c_str()));
  std::string last = dir.Read("last.txt");
  EXPECT_NE(std::string::npos, last.find("bob")) << last;
  EXPECT_NE(std::string::npos, last.find("ttyS0")) << last;
  EXPECT_NE(std::string::npos, last.find("33600 bit/s")) << last;
  // The session has its end (last(1) says "still running" for one that ended this second).
  EXPECT_EQ(std::string::npos, last.find("still logged in")) << last;
  EXPECT_EQ(std::string::npos, last.find("no logout")) << last;
}
