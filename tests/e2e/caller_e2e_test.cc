// The caller's side of a call, with the real binary, a simulated modem, a scripted caller and
// veldan-linkprobe standing in for the PPP and BBS programs.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace {

// A configuration with a welcome text, a POST text, a user list and both link programs, which
// write what they were given to dir/ppp.rec and dir/bbs.rec.
std::string Config(const TempDir& dir, const std::string& ppp_exit = "0") {
  dir.Write("users", "; users\nann,Secret 10.0.0.1:10.0.0.2\nbob\n");
  return "HELO: " + dir.Write("welcome.txt", "Welcome to the test line\x1b[5m\r\n") + "\n" +
         "POST: " + dir.Write("post.txt", "Guests go to the BBS\r\n") + "\n" +
         "LIST: " + dir.Path("users") + "\n" +
         "PPP: " LINKPROBE_BINARY " --record " + dir.Path("ppp.rec") + " --port %O --greet ppp-up --exit " +
         ppp_exit + " %C %H %U %L\n" +
         "BBS: " LINKPROBE_BINARY " --record " + dir.Path("bbs.rec") + " --port %O --menu\n" +
         "LTIM: 10\nPTIM: 10\n";
}

}  // namespace

TEST(CallerE2e, ListedCallerWithPasswordGetsPpp) {
  TempDir dir;
  E2eCall call;
  call.config = Config(dir);
  call.script =
      "command ATZ\npause 200\nring\nanswered\n"
      "expect Welcome to the test line\nexpect \\r\\nLogin: \ntype ann\\r\n"
      "expect \\r\\nPassword: \ntype Secret\\r\nexpect ......ppp-up\\r\\n\ntype hello\\r\nexpect got: hello\n"
      "offline 20\n";
  E2eResult r = RunE2eCall(dir, call);
  ASSERT_EQ("", r.script_error) << Describe(r);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|RING.|ann LOGIN.|ann PASSWORD.|ann STARTING PPP LINK.|ann ENDED PPP LINK.|"
            "ann VELDAN ENDED.",
            LogLines(r.log));
  EXPECT_NE(std::string::npos, r.caller_saw.find("Welcome to the test line [5m\r\n")) << Describe(r);
  EXPECT_EQ(std::string::npos, r.caller_saw.find("Secret"));
  // The program got the port's number, the speed, both addresses and the name, and inherited
  // nothing of ours but the port.
  std::string rec = dir.Read("ppp.rec");
  size_t port_at = rec.find("--port\n") + 7;
  std::string port = rec.substr(port_at, rec.find('\n', port_at) - port_at);
  EXPECT_NE(std::string::npos, rec.find("--exit\n0\n33600\n10.0.0.1\n10.0.0.2\nann\n")) << rec;
  EXPECT_NE(std::string::npos, rec.find("fds=0 1 2 " + port + " \n")) << rec;
  EXPECT_NE(std::string::npos, rec.find("answer=hello\n")) << rec;
  EXPECT_EQ("ATZ\nATA\nATH0\n", r.commands);
}

TEST(CallerE2e, UnlistedCallerGetsPostTextAndBbs) {
  TempDir dir;
  E2eCall call;
  call.config = Config(dir);
  call.args = {"-o"};
  call.script =
      "connected\nexpect Login: \ntype guest\\r\nexpect Guests go to the BBS\\r\\n\n"
      "expect Choice: \ntype 1\nexpect No news today.\noffline 20\n";
  E2eResult r = RunE2eCall(dir, call);
  ASSERT_EQ("", r.script_error) << Describe(r);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|guest LOGIN.|guest PASSWORD.|guest STARTING BBS LINK.|guest ENDED BBS LINK.|"
            "guest VELDAN ENDED.",
            LogLines(r.log));
  EXPECT_EQ(std::string::npos, r.caller_saw.find("Password:"));
  EXPECT_NE(std::string::npos, dir.Read("bbs.rec").find("key=1\n"));
}

TEST(CallerE2e, UnlistedCallerWithoutBbsIsHungUp) {
  TempDir dir;
  E2eCall call;
  call.config = Config(dir) + "BBS:\n";
  call.args = {"-o"};
  call.script = "connected\nexpect Login: \ntype guest\\r\noffline 20\n";
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|guest LOGIN.|guest PASSWORD.|guest VELDAN ENDED.", LogLines(r.log));
  EXPECT_EQ("ATH0\n", r.commands);
}

TEST(CallerE2e, Failures) {
  struct Row {
    const char* name;
    std::string script;
    std::string ppp_exit;
    int code;
    std::string log;
  } rows[] = {
      {"wrong password, no second try",
       "connected\nexpect Login: \ntype ann\\r\nexpect Password: \ntype secret\\r\noffline 20\n", "0", 19,
       "VELDAN STARTED.|ann LOGIN.|ann SECURITY EVENT, WRONG PASSWORD!|ann BAD/NO PASSWORD!|ann BAD/NO PASSWORD!"},
      {"carrier dropped at the password prompt",
       "connected\nexpect Login: \ntype ann\\r\nexpect Password: \ntype Sec\nhangup\n", "0", 19,
       "VELDAN STARTED.|ann LOGIN.|ann BAD/NO PASSWORD!|ann BAD/NO PASSWORD!"},
      {"six blank logins",
       "connected\nexpect Login: \ntype \\r\nexpect Login: \ntype  \\r\nexpect Login: \ntype \\t\\r\n"
       "expect Login: \ntype \\r\nexpect Login: \ntype \\r\nexpect Login: \ntype \\r\noffline 20\n",
       "0", 17, "VELDAN STARTED.|FAILURE TO GET LOGIN!|FAILURE TO GET LOGIN!"},
      {"PPP program returns 1",
       "connected\nexpect Login: \ntype ann\\r\nexpect Password: \ntype Secret\\r\nexpect ppp-up\n"
       "type x\\r\noffline 20\n",
       "1", 20,
       "VELDAN STARTED.|ann LOGIN.|ann PASSWORD.|ann STARTING PPP LINK.|ann SPAWNING PPP DID NOT RETURN 0!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    E2eCall call;
    call.config = Config(dir, row.ppp_exit);
    call.args = {"-o"};
    call.script = row.script;
    E2eResult r = RunE2eCall(dir, call);
    EXPECT_EQ("", r.script_error) << Describe(r);
    EXPECT_EQ(row.code, r.exit_code) << Describe(r);
    EXPECT_EQ(row.log, LogLines(r.log));
    EXPECT_NE(std::string::npos, r.console.find("Returning Error Code " + std::to_string(row.code))) << Describe(r);
    EXPECT_NE(std::string::npos, r.console.find("VELDAN:HangupTheModem!")) << Describe(r);
  }
}

namespace {

// Types name (as the caller script writes it) at the login prompt of a call whose BBS program,
// run in dir, records what it was given.
E2eResult HostileCall(const TempDir& dir, const std::string& list, const std::string& typed) {
  E2eCall call;
  call.config = "HELO:\nLIST: " + list + "\nBBS: cd " + dir.path() + " && " LINKPROBE_BINARY
                " --record bbs.rec --user=%L\nPPP: touch " + dir.Path("pwned") + "\nLTIM: 10\n";
  call.args = {"-o"};
  call.script = "connected\nexpect Login: \ntype " + typed + "\\r\noffline 20\n";
  return RunE2eCall(dir, call);
}

}  // namespace

struct HostileName {
  const char* label;
  std::string typed;  // caller-script escapes: \\\\ is one backslash, \\n a line feed
  std::string name;   // what the program must receive
};
void PrintTo(const HostileName& n, std::ostream* os) { *os << n.label; }

// A login name with shell syntax in it reaches the program, through /bin/sh, as literal text
// and starts nothing else. The commands in the names work in dir (where the program runs),
// so no name holds a "/" and each gets past the user list.
class HostileNameE2e : public ::testing::TestWithParam<HostileName> {};

TEST_P(HostileNameE2e, ReachesTheProgramLiterally) {
  SCOPED_TRACE(GetParam().typed);
  TempDir dir;
  E2eResult r = HostileCall(dir, dir.Write("users", "ann\n"), GetParam().typed);
  EXPECT_EQ("<missing>", dir.Read("pwned")) << Describe(r);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  std::string rec = dir.Read("bbs.rec");
  EXPECT_EQ("argc=3\n--record\nbbs.rec\n--user=" + GetParam().name + "\nfds=", rec.substr(0, rec.find("fds=") + 4));
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNameE2e,
                         ::testing::Values(HostileName{"semicolon", "x; touch pwned", "x; touch pwned"},
                                           HostileName{"dollar", "$(touch pwned)", "$(touch pwned)"},
                                           HostileName{"backquotes", "`touch pwned`", "`touch pwned`"},
                                           HostileName{"pipe", "a|touch pwned", "a|touch pwned"},
                                           HostileName{"quotes", "'\"'; touch pwned #", "'\"'; touch pwned #"},
                                           HostileName{"double_quote", "a\"b", "a\"b"},
                                           HostileName{"single_quote", "a'b", "a'b"},
                                           HostileName{"backslash", "a\\\\", "a\\"},
                                           HostileName{"only_semicolon", ";", ";"},
                                           // a line feed after the first character is kept
                                           HostileName{"line_feed", "x\\ntouch pwned", "x\ntouch pwned"}));


// A name that would lead out of the user list's directory opens nothing: the lookup fails.
TEST(HostileFileNameE2e, NeverLeadsOutOfTheListsDirectory) {
  for (const char* name : {"../secret", "c:secret", "lists/../../secret"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    dir.Write("lists/bbsonly", "");
    dir.Write("secret", "../secret\n");  // would list the caller for the PPP program
    E2eResult r = HostileCall(dir, dir.Path("lists") + "/%L", name);
    EXPECT_EQ(18, r.exit_code) << Describe(r);
    EXPECT_EQ("<missing>", dir.Read("pwned")) << Describe(r);
    EXPECT_EQ("<missing>", dir.Read("bbs.rec"));
  }
}

// An operator who quotes %L himself would let a name end his quotes: the line is refused at
// start-up, before any caller can type one.
TEST(QuotedLoginNameE2e, TheConfigurationIsRefused) {
  TempDir dir;
  E2eCall call;
  call.config = "HELO:\nLIST: " + dir.Write("users", "ann\n") + "\nBBS: cd " + dir.path() +
                " && " LINKPROBE_BINARY " --record bbs.rec --user=\"%L\"\nLTIM: 10\n";
  call.args = {"-o"};
  call.script = "connected\n";
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ(12, r.exit_code) << Describe(r);
  EXPECT_EQ(std::string::npos, r.caller_saw.find("Login:")) << Describe(r);
  EXPECT_NE(std::string::npos, r.console.find("VELDAN: BBS: %L and %N must stand outside quotes")) << Describe(r);
  EXPECT_EQ("<missing>", dir.Read("bbs.rec"));
}
