#include "main/caller_phase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "admission/user_list.h"
#include "main/call_sequence.h"
#include "settings/config_file.h"
#include "settings/line_reader.h"
#include "settings/settings.h"
#include "tests/support/call_fixture.h"
#include "tests/support/ppp_frames.h"

namespace {

// The caller phase inside a whole run started with -o (a caller already on line), so each
// case also shows the hang-up, the close and the exit code.
class CallerPhaseTest : public CallFixture {
 protected:
  CallerPhaseTest() { ConfigurePhase(); }
  void ConfigurePhase() {
    Configure();
    g_settings.CallerOnLine = 1;
    SetSetting(g_settings.CallerSpeed, "33600");
    SetSetting(g_settings.PPP, "ppp %O %C %H %U %L");
    SetSetting(g_settings.BBS, "bbs %L");
    SetSetting(g_settings.POST, dir.Write("post.txt", "Guests welcome\n").c_str());
  }
};

}  // namespace

TEST_F(CallerPhaseTest, ListedCallerWithPasswordGetsThePppProgram) {
  SetSetting(g_settings.HELO, dir.Write("welcome.txt", "Hello\x1b!\r\n").c_str());
  line.On("Login: ", "ann\r").On("Password: ", "pw\r").ModemAttention();
  EXPECT_EQ(0, RunCall());
  EXPECT_EQ("BLPIJE", Letters());
  ASSERT_EQ(1u, line.commands.size());
  EXPECT_EQ("ppp 7 33600 10.0.0.1 10.0.0.2 'ann'", line.commands[0]);
  // The program's end hung the port up: opened again, no carrier, "AT".
  EXPECT_EQ("Hello !\r\n\r\nLogin: ann\r\nPassword: ..AT\r", line.written);
}

TEST_F(CallerPhaseTest, Paths) {
  struct Row {
    const char* name;
    std::function<void(FakeLine&)> script;
    int code;
    std::string letters;
    std::string command;  // the one command run, or ""
    std::string console;  // a message the console must show
    // The program ran on the port, whose hang-up at its end leaves no carrier: "AT".
    bool program_ran = false;
  } rows[] = {
      {"listed without password: no prompt", [](FakeLine& l) { l.On("Login: ", "bob\r"); }, 0, "BLPIJE",
       "ppp 7 33600   'bob'", "", true},
      {"unlisted: POST text, then the BBS program", [](FakeLine& l) { l.On("Login: ", "eve\r"); }, 0, "BLPMZE",
       "bbs 'eve'", "", true},
      {"unlisted without BBS: hung up after P",
       [](FakeLine& l) {
         g_settings.BBS.reset();
         l.On("Login: ", "eve\r");
       },
       0, "BLPE", "", ""},
      {"listed without PPP: hung up after P",
       [](FakeLine& l) {
         g_settings.PPP.reset();
         l.On("Login: ", "bob\r");
       },
       0, "BLPE", "", ""},
      {"wrong password: no second try", [](FakeLine& l) { l.On("Login: ", "ann\r").On("Password: ", "PW\r"); }, 19,
       "BLSQX", "", "\r\nVELDAN: Failure or bad password!\r\n"},
      {"carrier lost at the password", [](FakeLine& l) { l.On("Login: ", "ann\r").DropCarrierOn("Password: "); },
       19, "BLQX", "", "\r\nVELDAN: Failure or bad password!\r\n"},
      {"six blank logins",
       [](FakeLine& l) {
         for (int i = 0; i < 6; ++i) l.On("Login: ", "\r");
       },
       17, "BOX", "", "\r\nVELDAN: Failure to get login code!\r\n"},
      {"PPP program fails",
       [](FakeLine& l) {
         l.command_result = 1;
         l.On("Login: ", "bob\r");
       },
       20, "BLPIX", "ppp 7 33600   'bob'", "\r\nVELDAN: Spawning PPP returned nonzero!\r\n", true},
      {"BBS program fails",
       [](FakeLine& l) {
         l.command_result = 1;
         l.On("Login: ", "eve\r");
       },
       22, "BLPMX", "bbs 'eve'", "\r\nVELDAN: Spawning BBS returned nonzero!\r\n", true},
      {"BBS program cannot start",
       [](FakeLine& l) {
         l.FailCall(Call::RunCommand, 1);
         l.On("Login: ", "eve\r");
       },
       22, "BLPMX", "bbs 'eve'", "\r\nVELDAN: Spawning BBS returned nonzero!\r\n"},
      {"a login name like an option never reaches the program",
       [](FakeLine& l) { l.On("Login: ", "-x\r"); }, 22, "BLPMX", "",
       "\r\nVELDAN: Spawning BBS returned nonzero!\r\n"},
      {"welcome text missing",
       [](FakeLine&) { SetSetting(g_settings.HELO, "/nonexistent/welcome.txt"); }, 16, "BX", "",
       "\r\nVELDAN: Error displaying HELO: /nonexistent/welcome.txt\r\n"
       "\r\nVELDAN: /nonexistent/welcome.txt: No such file or directory\r\n"},
      {"user list missing",
       [](FakeLine& l) {
         SetSetting(g_settings.LIST, "/nonexistent/%T.dat");
         l.On("Login: ", "bob\r");
       },
       18, "BLX", "",
       "\r\nVELDAN: Error reading user list: /nonexistent/%T.dat\r\n"
       "\r\nVELDAN: /nonexistent/1.dat: No such file or directory\r\n"},
      {"POST text missing",
       [](FakeLine& l) {
         SetSetting(g_settings.POST, "/nonexistent/post");
         l.On("Login: ", "eve\r");
       },
       21, "BLPMX", "",
       "\r\nVELDAN: Error displaying POST: /nonexistent/post\r\n"
       "\r\nVELDAN: /nonexistent/post: No such file or directory\r\n"},
      {"POST absent: the BBS program without a text",
       [](FakeLine& l) {
         g_settings.POST.reset();
         l.On("Login: ", "eve\r");
       },
       0, "BLPMZE", "bbs 'eve'", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine l;
    std::remove(dir.Path("events.log").c_str());
    ConfigurePhase();
    row.script(l);
    if (row.program_ran) {
      l.ModemAttention();
    } else {
      l.ModemHangup();
    }
    EXPECT_EQ(row.code, RunCall());
    EXPECT_EQ(row.letters, Letters());
    EXPECT_EQ(row.command.empty() ? 0u : 1u, l.commands.size());
    if (!row.command.empty() && !l.commands.empty()) {
      EXPECT_EQ(row.command, l.commands[0]);
    }
    if (!row.console.empty()) {
      EXPECT_NE(std::string::npos, l.console.find(row.console)) << l.console;
    }
    if (row.code != 0) {
      EXPECT_NE(std::string::npos, l.console.find("Returning Error Code " + std::to_string(row.code) + "\r\n"));
    }
    EXPECT_FALSE(l.device_open);
    // However it ended, the modem was told to hang up.
    EXPECT_TRUE(l.written.find("ATH0\r") != std::string::npos || l.written.find("AT\r") != std::string::npos);
  }
}

// The texts and the user list say why they failed: the file as opened, errno's text, and for
// a line too long in the user list its number, for every caller alike.
TEST_F(CallerPhaseTest, FilesSayWhyTheyFailed) {
  struct Row {
    const char* name;
    std::function<void(FakeLine&, TempDir&)> script;
    int code;
    std::string message;  // the failure's message and the reason line after it; <dir> the test's folder
  } rows[] = {
      {"welcome text is a folder",
       [](FakeLine&, TempDir& d) { SetSetting(g_settings.HELO, d.path().c_str()); }, 16,
       "\r\nVELDAN: Error displaying HELO: <dir>\r\n\r\nVELDAN: <dir>: Is a directory\r\n"},
      {"welcome text unreadable",
       [](FakeLine& l, TempDir& d) {
         SetSetting(g_settings.HELO, d.Write("welcome.txt", "Hello\r\n").c_str());
         l.FailCall(Call::OpenFile, 1, EACCES);
       },
       16, "\r\nVELDAN: Error displaying HELO: <dir>/welcome.txt\r\n\r\nVELDAN: <dir>/welcome.txt: Permission denied\r\n"},
      {"user list line too long after the caller's line",
       [](FakeLine& l, TempDir& d) {
         SetSetting(g_settings.LIST, d.Write("users.dat", "bob\n; 510 folded characters:\n" + std::string(510, 'x')).c_str());
         l.On("Login: ", "bob\r");
       },
       18, "\r\nVELDAN: Error reading user list: <dir>/users.dat\r\n"
           "\r\nVELDAN: <dir>/users.dat:3: the line is longer than 509 characters\r\n"},
      // The caller's name in the file's name: its line feed, ESC, C1 control and bidi
      // override reach the console (and the journal) as "?", never as a line of their own.
      {"user list named after a hostile login name",
       [](FakeLine& l, TempDir& d) {
         SetSetting(g_settings.LIST, (d.path() + "/%L").c_str());
         l.On("Login: ", "x\nVELDAN: forged\x1b[2J\x9b\xe2\x80\xae\r");
       },
       18, "\r\nVELDAN: Error reading user list: <dir>/%L\r\n"
           "\r\nVELDAN: <dir>/x?VELDAN: forged?[2J??: No such file or directory\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine l;
    std::remove(dir.Path("events.log").c_str());
    ConfigurePhase();
    row.script(l, dir);
    l.ModemHangup();
    EXPECT_EQ(row.code, RunCall());
    std::string message = row.message;
    for (size_t at; (at = message.find("<dir>")) != std::string::npos;) message.replace(at, 5, dir.path());
    EXPECT_NE(std::string::npos, l.console.find(message)) << l.console;
    EXPECT_EQ(std::string::npos, l.console.find("\nVELDAN: forged"));
    EXPECT_TRUE(l.commands.empty());
  }
}

// A password copied into the shared line buffer (the user list's line, a command line with %S)
// does not stay there once it has been used.
TEST_F(CallerPhaseTest, NoPasswordStaysInTheLineBuffer) {
  auto password_in_buffer = [] { return std::string(LineBuffer, sizeof LineBuffer).find("pw") != std::string::npos; };
  SetSetting(g_settings.LoginName, "ann");
  ASSERT_EQ(0, LookUpUser());
  ASSERT_EQ("pw", g_settings.UserPassword.value_or(""));
  EXPECT_FALSE(password_in_buffer());
  ASSERT_EQ(0, RunLinkProgram("ppp password=%S"));
  EXPECT_EQ("ppp password=pw", line.commands.back());
  EXPECT_FALSE(password_in_buffer());
}

// A 1 MiB welcome text to a port whose output stops draining after 4 KiB (modem switched
// off with hardware flow control, cable pulled): the text fails after WTIM seconds with exit
// code 16, and the hang-up's own writes give up just as soon.
TEST_F(CallerPhaseTest, AWelcomeTextToAPortThatStopsDrainingEndsTheRun) {
  for (int wtim : {5, 60}) {
    SCOPED_TRACE(wtim);
    FakeLine l;
    std::remove(dir.Path("events.log").c_str());
    ConfigurePhase();
    g_settings.WTIM = wtim;
    SetSetting(g_settings.HELO, dir.Write("welcome.txt", std::string(1 << 20, 'w')).c_str());
    l.output_room = 4096;
    long long start = l.now_ms;
    EXPECT_EQ(16, RunCall());
    EXPECT_EQ("BX", Letters());
    EXPECT_NE(std::string::npos, l.console.find("\r\nVELDAN: Error displaying HELO: "));
    EXPECT_EQ(4096u, l.written.size());
    EXPECT_FALSE(l.device_open);
    // The text's write, three seconds of guard time, the escape's write.
    long long took = l.now_ms - start;
    EXPECT_GE(took, 2 * wtim * 1000LL + 3000);
    EXPECT_LE(took, 2 * (wtim + 1) * 1000LL + 3000);
  }
}

// A caller who hangs up just before the link program starts: once the carrier is watched it
// is checked, and a program started on a line without a carrier would get no SIGHUP and wait
// for good. The run ends as when the program loses the carrier: the program's failure code,
// no end event, and the hang-up without a carrier ("AT").
TEST_F(CallerPhaseTest, NoCarrierWhenTheProgramWouldStart) {
  struct Row {
    const char* name;
    std::function<void(FakeLine&)> script;
    int code;
    std::string events;
  } rows[] = {
      {"the carrier drops during the POST text",
       [](FakeLine& l) { l.On("Login: ", "eve\r").DropCarrierOn("Guests welcome", 0); }, 22,
       "VELDAN STARTED.|LOGIN.|PASSWORD.|STARTING BBS LINK.|NO CARRIER, BBS NOT STARTED!"},
      {"the carrier is gone as the program starts",
       [](FakeLine& l) {
         l.carrier_gone_at_start = true;
         l.On("Login: ", "bob\r");
       },
       20, "VELDAN STARTED.|LOGIN.|PASSWORD.|STARTING PPP LINK.|NO CARRIER, PPP NOT STARTED!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine l;
    std::remove(dir.Path("events.log").c_str());
    ConfigurePhase();
    row.script(l);
    l.ModemAttention();
    EXPECT_EQ(row.code, RunCall());
    EXPECT_FALSE(l.program_on_dead_line);
    EXPECT_TRUE(l.commands.empty());
    EXPECT_EQ(row.events, Events());
    std::string program = row.code == 20 ? "PPP" : "BBS";
    EXPECT_NE(std::string::npos, l.console.find("\r\nVELDAN: No carrier, " + program + " not started!\r\n"));
    EXPECT_NE(std::string::npos, l.console.find("Returning Error Code " + std::to_string(row.code) + "\r\n"));
    // The watch was on when the carrier was looked at, and is off again for the hang-up.
    auto watch = std::find(l.actions.begin(), l.actions.end(), "watch carrier");
    ASSERT_NE(l.actions.end(), watch);
    EXPECT_EQ("ignore carrier", *(watch + 1));
    EXPECT_EQ("AT\r", l.written.substr(l.written.size() - 3));
    EXPECT_FALSE(l.device_open);
  }
}

// The caller hangs up while typing the password: the modem drops DCD and reports "NO
// CARRIER", in either order (a USB modem's DCD report comes on an endpoint of its own, after
// the words). The CR of that report is not the end of the password, and no link program
// starts.
TEST_F(CallerPhaseTest, TheModemsNoCarrierDoesNotEndThePassword) {
  for (int drop_after_words_ms : {-5, 0, 30}) {
    SCOPED_TRACE("DCD drops " + std::to_string(drop_after_words_ms) + " ms after the words");
    FakeLine l;
    std::remove(dir.Path("events.log").c_str());
    ConfigurePhase();
    l.On("Login: ", "ann\r").On("Password: ", "p", 10);
    if (drop_after_words_ms < 0) {
      l.DropCarrierOn("", 500).Then("\r\nNO CARRIER\r\n", 500 - drop_after_words_ms);
    } else {
      l.Then("\r\nNO CARRIER\r\n", 500).DropCarrierOn("", 500 + drop_after_words_ms);
    }
    l.ModemAttention();
    EXPECT_EQ(19, RunCall());
    EXPECT_TRUE(l.commands.empty());
    EXPECT_FALSE(l.program_on_dead_line);
    EXPECT_EQ("VELDAN STARTED.|LOGIN.|BAD/NO PASSWORD!|BAD/NO PASSWORD!", Events());
  }
}

// While the link program runs, the port's lock names it; afterwards it names us again.
TEST_F(CallerPhaseTest, TheLockNamesTheProgramWhileItRuns) {
  TempDir locks;
  SetSetting(g_settings.LOCK, locks.path().c_str());
  SetSetting(g_settings.PORT, "/dev/ttyS7");  // only named: the fake line opens no device
  std::string during;
  line.while_command_runs = [&] { during = locks.Read("LCK..ttyS7"); };
  line.On("Login: ", "bob\r").ModemAttention();
  EXPECT_EQ(0, RunCall());
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", FakeLine::kProgramPid);
  EXPECT_EQ(text, during);
  EXPECT_EQ("<missing>", locks.Read("LCK..ttyS7"));  // ours again, and removed at the end
}

// On a stop the link program has GRACE seconds after SIGTERM before SIGKILL, from 1 to 10.
TEST_F(CallerPhaseTest, TheProgramsGraceOnAStop) {
  struct Row {
    const char* config;
    int grace_ms;
  } rows[] = {
      {"", 5000},  // the default
      {"GRACE: 8\n", 8000},
      {"GRACE: 0\n", 1000},
      {"GRACE: 60\n", 10000},  // within the unit's TimeoutStopSec
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.config);
    FakeLine l;
    ConfigurePhase();
    ASSERT_EQ(0, ReadConfigFile(dir.Write("grace.cfg", row.config).c_str()));
    l.On("Login: ", "bob\r").ModemAttention();
    EXPECT_EQ(0, RunCall());
    EXPECT_EQ(row.grace_ms, l.grace_ms);
  }
}

// A dial-up client that starts PPP at "Login:" gets APPP: no name, no lookup, no password,
// nothing of its frame echoed. Everywhere else its bytes are what they were before.
TEST_F(CallerPhaseTest, PppAtLogin) {
  struct Row {
    const char* name;
    std::function<void(FakeLine&)> script;
    int code;
    std::string letters;
    std::string command;  // the one command run, or ""
    std::string written;  // what the caller was sent before the hang-up
  } rows[] = {
      {"pppd's first frame", [](FakeLine& l) { l.On("Login: ", kPppdConfigureRequest); }, 0, "BIJE",
       "appp 33600 []", "\r\nLogin: "},
      {"control byte unescaped", [](FakeLine& l) { l.On("Login: ", kConfigureRequestPlainControl); }, 0, "BIJE",
       "appp 33600 []", "\r\nLogin: "},
      {"after a blank answer",
       [](FakeLine& l) { l.On("Login: ", "\r").On("Login: ", kPppdConfigureRequest); }, 0, "BIJE",
       "appp 33600 []", "\r\nLogin: \r\nLogin: "},
      {"APPP fails",
       [](FakeLine& l) {
         l.command_result = 1;
         l.On("Login: ", kPppdConfigureRequest);
       },
       20, "BIX", "appp 33600 []", "\r\nLogin: "},
      {"without APPP the frame is typed text",
       [](FakeLine& l) {
         g_settings.APPP.reset();
         l.On("Login: ", kPppdConfigureRequest);
       },
       17, "BOX", "", "\r\nLogin: " + kPppdConfigureRequest},
      {"at the password prompt it is a password",
       [](FakeLine& l) { l.On("Login: ", "ann\r").On("Password: ", kPppdConfigureRequest + "\r"); }, 19, "BLSQX", "",
       "\r\nLogin: ann\r\nPassword: " + std::string(kPppdConfigureRequest.size(), '.')},
      {"a name with a tilde is a name", [](FakeLine& l) { l.On("Login: ", "~bob\r"); }, 0, "BLPMZE", "bbs '~bob'",
       "\r\nLogin: ~bob"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine l;
    std::remove(dir.Path("events.log").c_str());
    ConfigurePhase();
    SetSetting(g_settings.APPP, "appp %C [%L]");
    g_settings.POST.reset();
    row.script(l);
    // After a program the port is hung up and the carrier gone: the modem gets only "AT".
    bool program_ran = !row.command.empty();
    if (program_ran) {
      l.ModemAttention();
    } else {
      l.ModemHangup();
    }
    EXPECT_EQ(row.code, RunCall());
    EXPECT_EQ(row.letters, Letters());
    EXPECT_EQ(row.command.empty() ? 0u : 1u, l.commands.size());
    if (!row.command.empty() && !l.commands.empty()) {
      EXPECT_EQ(row.command, l.commands[0]);
    }
    EXPECT_EQ(row.written + (program_ran ? "AT\r" : "+++ATH0\r"), l.written);
    if (row.letters == "BIJE") {
      EXPECT_EQ("VELDAN STARTED.|STARTING AUTOPPP LINK.|ENDED AUTOPPP LINK.|VELDAN ENDED.", Events());
    }
    if (row.code == 20) {
      EXPECT_NE(std::string::npos, l.console.find("\r\nVELDAN: Spawning APPP returned nonzero!\r\n"));
      EXPECT_EQ("VELDAN STARTED.|STARTING AUTOPPP LINK.|SPAWNING APPP DID NOT RETURN 0!", Events());
    }
  }
  // A client gone before the program could start: APPP is not started on a dead line.
  FakeLine l;
  std::remove(dir.Path("events.log").c_str());
  ConfigurePhase();
  SetSetting(g_settings.APPP, "appp");
  l.carrier_gone_at_start = true;
  l.On("Login: ", kPppdConfigureRequest).ModemAttention();
  EXPECT_EQ(20, RunCall());
  EXPECT_TRUE(l.commands.empty());
  EXPECT_EQ("VELDAN STARTED.|STARTING AUTOPPP LINK.|NO CARRIER, APPP NOT STARTED!", Events());
}
