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

// A login name with shell metacharacters reaches the program as one literal argument and
// starts nothing else; one that would lead out of the user list's directory opens nothing.
class HostileNameE2e : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileNameE2e, NeverRunsACommandOrOpensAFileItNames) {
  TempDir dir;
  std::string name = GetParam();
  std::string pwned = dir.Path("pwned");
  size_t at;
  while ((at = name.find("PWNED")) != std::string::npos) name.replace(at, 5, pwned);
  dir.Write("lists/bbsonly", "");
  // "../secret" must not reach this file, which would list the caller.
  dir.Write("secret", "../secret\n");
  E2eCall call;
  call.config = "HELO:\nLIST: " + dir.Path("lists") + "/%L\nBBS: " LINKPROBE_BINARY " --record " +
                dir.Path("bbs.rec") + " %L\nPPP: touch " + pwned + "\nLTIM: 10\n";
  call.args = {"-o"};
  std::string typed;
  for (char c : name) typed += c == '\\' ? "\\\\" : std::string(1, c);
  call.script = "connected\nexpect Login: \ntype " + typed + "\\r\noffline 20\n";
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ("<missing>", dir.Read("pwned")) << Describe(r);
  bool file_name_attack = name.find('/') != std::string::npos || name.find(':') == 1;
  if (file_name_attack) {
    EXPECT_EQ(18, r.exit_code) << Describe(r);
  } else {
    // No list of that name: an unlisted caller, whose BBS program gets the name verbatim.
    EXPECT_EQ(0, r.exit_code) << Describe(r);
    EXPECT_EQ("argc=1\n" + name + "\n", dir.Read("bbs.rec").substr(0, dir.Read("bbs.rec").find("fds=")));
  }
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNameE2e,
                         ::testing::Values("x; touch PWNED", "$(touch PWNED)", "`touch PWNED`", "a|touch PWNED",
                                           "'\"'; touch PWNED #", "../secret", "c:secret", "lists/../../secret"));
