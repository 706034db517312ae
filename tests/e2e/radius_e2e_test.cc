// RADIUS end to end: the real veldan and veldan-radius against a real FreeRADIUS (skipped
// when freeradius is not installed) and against a fake server that sends crafted replies.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

#include "admission/radius_wire.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/radius_support.h"

namespace {

// A yescrypt hash of "s3cret", as mkpasswd -m yescrypt writes it.
const char kAnnHash[] = "$y$j9T$pUfq.3s.TGDIv6TZ5LHSq/$fNDnXXd18g90FR0AQWa4iwUZm.o.HJB1XgikCmByTM7";

// A configuration with a local list, both link programs (which record what they got) and
// the given RADIUS client configuration.
std::string Config(const TempDir& dir, const std::string& radius_conf, const std::string& ppp_exit = "0") {
  dir.Write("users", "; local entries come first\nann,{CRYPT}" + std::string(kAnnHash) + " 10.0.0.1:10.0.0.2\n");
  return "HELO:\nLIST: " + dir.Path("users") + "\n" + "RADIUS: " + radius_conf + "\n" +
         "PPP: " LINKPROBE_BINARY " --record " + dir.Path("ppp.rec") + " --port %O --greet ppp-up --exit " +
         ppp_exit + " %H %U %L\n" + "BBS: " LINKPROBE_BINARY " --record " + dir.Path("bbs.rec") +
         " --port %O --menu\nLTIM: 10\nPTIM: 10\n";
}

// The records of a FreeRADIUS detail file, each as attribute -> value (quotes removed).
std::vector<std::map<std::string, std::string>> DetailRecords(const std::string& detail) {
  // Text that is no detail file still yields something: "<missing>" has no leading tab and so
  // becomes one record without attributes. The tests therefore check the number of records before
  // they index into them.
  std::vector<std::map<std::string, std::string>> records;
  size_t at = 0;
  while (at < detail.size()) {
    size_t end = detail.find('\n', at);
    // A last line without a newline is taken whole, and at then lies past the end, which stops the
    // loop.
    if (end == std::string::npos) end = detail.size();
    std::string line = detail.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    // Attributes are indented by a tab, so an unindented line is the heading of a new record. The
    // heading's own text is dropped.
    if (line[0] != '\t') {
      records.emplace_back();
      continue;
    }
    // An indented line without " = " is skipped, and so is one that comes before the first
    // heading, since records.back() on an empty vector would be undefined.
    size_t eq = line.find(" = ");
    if (eq == std::string::npos || records.empty()) continue;
    std::string value = line.substr(eq + 3);
    // The size check keeps a value of one lone quote from making size() - 2 wrap round.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    // Position 0 is the tab. For "\tUser-Name = \"carol\"" eq is 10, so the key is the nine
    // characters from position 1, User-Name, and the value is carol. An attribute that appears
    // twice in a record keeps its last value.
    records.back()[line.substr(1, eq - 1)] = value;
  }
  return records;
}

// Runs veldan-radius with a request; its reply's fields.
WireFields RunRadiusHelper(const TempDir& dir, const std::string& conf, const std::string& request) {
  std::string in = dir.Write("request", request);
  std::string out = dir.Path("reply");
  pid_t pid = fork();
  if (pid == 0) {
    int i = open(in.c_str(), O_RDONLY);
    // O_TRUNC matters when one test runs the helper several times in the same directory: without
    // it, the tail of a longer earlier reply would be parsed along with the new one.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(i, STDIN_FILENO);
    dup2(o, STDOUT_FILENO);
    // This comes after dup2, so it closes the two originals as well as whatever the test process
    // had open, such as the sockets of a fake server living in it.
    closefrom(3);
    // The terminator needs its cast because execl takes variable arguments, where a bare null
    // constant need not be passed as a pointer.
    execl(VELDAN_RADIUS_BINARY, VELDAN_RADIUS_BINARY, conf.c_str(), static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stdio buffers copied from the test process by fork, which
    // exit would run and flush a second time.
    _exit(127);
  }
  // The reply file is complete once the helper has ended, so it must not be read before this.
  // There is no time limit here: a helper that hangs hangs the test.
  waitpid(pid, nullptr, 0);
  return ParseWire(dir.Read("reply"));
}

// Gives absent fields a visible text, so that a test can expect absence with the same comparison
// it uses for values, and a field that is present but empty stays distinct from one that is
// missing.
std::string Value(const WireFields& f, const char* name) {
  const std::string* v = WireValue(f, name);
  return v ? *v : "<none>";
}

// Each test gets its own directory and its own running FreeRADIUS. Within one test, the server and
// its detail file are shared by all calls, so accounting records add up from call to call unless
// the test removes the file.
class RadiusE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies may
    // count on a started server and a filled conf.
    if (!FreeRadiusServer::Installed()) GTEST_SKIP() << "freeradius is not installed";
    ASSERT_TRUE(server.Start()) << server.Output();
    conf = WriteRadcliConfig(dir, server.auth_port(), server.acct_port());
  }
  // Runs one complete call through veldan against the fixture's server. Tests that must send a
  // signal or learn veldan's pid build their own E2eCall instead.
  E2eResult Call(const std::string& script, const std::string& ppp_exit = "0") {
    // The tests compare the whole log, so the lines of an earlier call in the same directory must
    // be gone first. ppp.rec and the detail file are left as they are.
    unlink(dir.Path("veldan.log").c_str());
    E2eCall call;
    call.config = Config(dir, conf, ppp_exit);
    call.args = {"-o33600"};
    call.script = script;
    return RunE2eCall(dir, call);
  }
  // dir has to stay declared before server: the server is constructed with it, and members are
  // destroyed in reverse order, so the server goes while its directory still exists.
  TempDir dir;
  FreeRadiusServer server{dir};
  std::string conf;
};

}  // namespace

// Follows one admitted caller through every place that must agree: the log, the arguments given to
// the PPP program, the request the server saw and the two accounting records.
TEST_F(RadiusE2e, RadiusUserGetsTheServersAddressAndIsAccounted) {
  // The three-second pause happens while the PPP program runs, and gives the session time checked
  // at the end its lower bound. The doubled backslashes leave \r and \n as two characters for the
  // script's own reader.
  E2eResult r = Call(
      "connected\nexpect Login: \ntype carol\\r\nexpect Password: \ntype radius-pw\\r\nexpect ppp-up\\r\\n\n"
      "pause 3000\ntype hello\\r\nexpect got: hello\noffline 20\n");
  ASSERT_EQ("", r.script_error) << Describe(r) << server.Output();
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|carol LOGIN.|carol PASSWORD.|carol STARTING PPP LINK.|carol ENDED PPP LINK.|"
            "carol VELDAN ENDED.",
            LogLines(r.log));
  // %H the line's own address toward the server, %U the Framed-IP-Address.
  EXPECT_NE(std::string::npos, dir.Read("ppp.rec").find("--exit\n0\n127.0.0.1\n10.9.8.7\ncarol\n")) << dir.Read("ppp.rec");
  // The password is typed by the caller and sent on to the server, but must not show up in what
  // veldan prints.
  EXPECT_EQ(std::string::npos, r.console.find("radius-pw"));

  // The Access-Request carried the line's attributes.
  std::string out = server.Output();
  // These are looked for in the server's own output, so they prove what arrived and not just what
  // was meant to be sent. The 33600 is the one given to veldan with -o33600.
  for (const char* a : {"NAS-Port-Type = Async", "Connect-Info = \"33600\"", "NAS-Identifier = \"veldan-test-line\"",
                        "NAS-Port = "}) {
    EXPECT_NE(std::string::npos, out.find(a)) << a;
  }
  auto records = DetailRecords(server.Detail());
  ASSERT_EQ(2u, records.size()) << server.Detail();
  EXPECT_EQ("Start", records[0]["Acct-Status-Type"]);
  EXPECT_EQ("Stop", records[1]["Acct-Status-Type"]);
  // The shared identifier is what lets a server pair a Stop with its Start, so it must be the same
  // in both and not made anew for the Stop.
  EXPECT_EQ(records[0]["Acct-Session-Id"], records[1]["Acct-Session-Id"]);
  EXPECT_EQ(16u, records[0]["Acct-Session-Id"].size());
  for (auto& rec : records) {
    EXPECT_EQ("carol", rec["User-Name"]);
    EXPECT_EQ("10.9.8.7", rec["Framed-IP-Address"]);
    EXPECT_EQ("Framed-User", rec["Service-Type"]);
    EXPECT_EQ("Async", rec["NAS-Port-Type"]);
  }
  // This is the cause when the program ends by itself with code 0. The TerminateCauses test covers
  // the other ways a session can end.
  EXPECT_EQ("User-Request", records[1]["Acct-Terminate-Cause"]);
  // The program ran for the pause and the typing: three seconds and a little.
  int seconds = std::stoi(records[1]["Acct-Session-Time"]);
  // A value under 3 would mean that the clock started late or stopped early. The upper bound
  // leaves a few seconds for a slow machine.
  EXPECT_GE(seconds, 3);
  EXPECT_LE(seconds, 8);
}

// Both callers use passwords that are valid for somebody else or for nobody, and both must end
// alike: code 19, the same log entries apart from the name, and the same message.
TEST_F(RadiusE2e, CallersTheServerOrTheListRefuses) {
  struct Row {
    const char* name;
    std::string script;
    int code;
    std::string log;
    std::string console;
  } rows[] = {
      {"a wrong password", "connected\nexpect Login: \ntype carol\\r\nexpect Password: \ntype wrong\\r\noffline 20\n",
       19, "VELDAN STARTED.|carol LOGIN.|carol SECURITY EVENT, WRONG PASSWORD!|carol BAD/NO PASSWORD!|"
           "carol BAD/NO PASSWORD!", "Failure or bad password!"},
      {"a local {CRYPT} entry with another password: the server is never asked",
       "connected\nexpect Login: \ntype ann\\r\nexpect Password: \ntype radius-pw\\r\noffline 20\n", 19,
       "VELDAN STARTED.|ann LOGIN.|ann SECURITY EVENT, WRONG PASSWORD!|ann BAD/NO PASSWORD!|ann BAD/NO PASSWORD!",
       "Failure or bad password!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    E2eResult r = Call(row.script);
    EXPECT_EQ("", r.script_error) << Describe(r);
    EXPECT_EQ(row.code, r.exit_code) << Describe(r);
    EXPECT_EQ(row.log, LogLines(r.log));
    EXPECT_NE(std::string::npos, r.console.find(row.console)) << Describe(r);
  }
  // Checked after the loop, over the output of both calls. Ann typed carol's RADIUS password, so
  // if veldan had turned to the server after the local mismatch, her name would stand in a request
  // here.
  EXPECT_EQ(std::string::npos, server.Output().find("User-Name = \"ann\""));
  // No detail file means that no accounting was recorded either: a refused caller never had a
  // session to report.
  EXPECT_EQ("<missing>", server.Detail());
}

TEST_F(RadiusE2e, LocalCryptEntryAndLoginUser) {
  // ann is admitted by her local hash, with the entry's addresses; dave, a Login-User of the
  // server, gets the BBS. Both sessions are accounted.
  E2eResult r = Call(
      "connected\nexpect Login: \ntype ann\\r\nexpect Password: \ntype s3cret\\r\nexpect ppp-up\\r\\n\n"
      "type hi\\r\nexpect got: hi\noffline 20\n");
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_NE(std::string::npos, dir.Read("ppp.rec").find("10.0.0.1\n10.0.0.2\nann\n")) << dir.Read("ppp.rec");
  // The second call runs against the same server, so its two records follow ann's in the detail
  // file: 0 and 1 are hers, 2 and 3 are dave's.
  r = Call("connected\nexpect Login: \ntype dave\\r\nexpect Password: \ntype bbs-pw\\r\nexpect Choice: \n"
           "type 1\nexpect No news today.\noffline 20\n");
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|dave LOGIN.|dave PASSWORD.|dave STARTING BBS LINK.|dave ENDED BBS LINK.|"
            "dave VELDAN ENDED.",
            LogLines(r.log));
  auto records = DetailRecords(server.Detail());
  ASSERT_EQ(4u, records.size()) << server.Detail();
  EXPECT_EQ("ann", records[0]["User-Name"]);
  // The second address of the list entry is the caller's, and it is what accounting reports,
  // although the server itself never assigned it.
  EXPECT_EQ("10.0.0.2", records[1]["Framed-IP-Address"]);
  EXPECT_EQ("dave", records[2]["User-Name"]);
  EXPECT_EQ("Login-User", records[3]["Service-Type"]);
}

// Each row shares the login of carol and differs in how the running PPP program comes to its end.
// Code 20 covers two different causes, so the exit code alone would not tell the rows apart; the
// accounting record does.
TEST_F(RadiusE2e, TerminateCauses) {
  struct Row {
    const char* name;
    std::string script;
    std::string ppp_exit;
    int signal;
    int code;
    const char* cause;
  } rows[] = {
      // SIGHUP ends the stand-in, which counts as a failing program (code 20).
      {"the caller hangs up", "expect ppp-up\\r\\n\nhangup\ncommand ATH0\n", "0", 0, 20, "Lost-Carrier"},
      {"the program fails", "expect ppp-up\\r\\n\ntype x\\r\noffline 20\n", "1", 0, 20, "Port-Error"},
      {"SIGTERM while the program runs", "expect ppp-up\\r\\n\npause 500\n", "0", SIGTERM, 24, "Admin-Reset"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The check below counts exactly one Start and one Stop, so the records of the row before must
    // not remain. The server stays up between rows and has to create the file again.
    unlink(dir.Path("detail").c_str());
    unlink(dir.Path("veldan.log").c_str());
    E2eCall call;
    call.config = Config(dir, conf, row.ppp_exit);
    call.args = {"-o33600"};
    call.script = "connected\nexpect Login: \ntype carol\\r\nexpect Password: \ntype radius-pw\\r\n" + row.script;
    // Only the last row sets a signal. The pause in its script keeps the program running so that
    // the signal meets it alive.
    call.signal = row.signal;
    E2eResult r = RunE2eCall(dir, call);
    EXPECT_EQ(row.code, r.exit_code) << Describe(r);
    auto records = DetailRecords(server.Detail());
    ASSERT_EQ(2u, records.size()) << server.Detail() << Describe(r);
    EXPECT_EQ("Stop", records[1]["Acct-Status-Type"]);
    EXPECT_EQ(row.cause, records[1]["Acct-Terminate-Cause"]);
  }
}

// The server is stopped after SetUp has written the configuration, so veldan starts with a valid
// file that names ports where nobody answers. The caller gets code 19 as after a refusal, but the
// log must tell the two apart.
TEST_F(RadiusE2e, NoAnswerAdmitsNobody) {
  server.Stop();
  E2eResult r = Call("connected\nexpect Login: \ntype carol\\r\nexpect Password: \ntype radius-pw\\r\noffline 30\n");
  EXPECT_EQ("", r.script_error) << Describe(r);
  EXPECT_EQ(19, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|carol LOGIN.|carol NO ANSWER FROM RADIUS SERVER!", LogLines(r.log));
  EXPECT_NE(std::string::npos, r.console.find("\r\nVELDAN: No answer from the RADIUS server: no server answered\r\n"))
      << r.console;
  EXPECT_EQ("<missing>", dir.Read("ppp.rec"));
}

// Replies no real server sends: each is taken for no answer, or for exactly what it says.
// Since BlastRADIUS (CVE-2024-3596) an Access-Accept, -Reject or -Challenge counts only with a
// Message-Authenticator the secret made; RADIUSMA: optional (the request's
// "Message-Authenticator=optional") takes them without one, never with a wrong one.
TEST(RadiusHelperE2e, CraftedReplies) {
  // Makes a reply that is right in every respect, so that a row built on it differs from a good
  // one in the single point it names. Code 2 is Access-Accept; the rows below also use 3 for
  // Access-Reject and 11 for Access-Challenge.
  auto accept = [](const std::string& request, const std::string& attrs) {
    return RadiusSignedReply(request, 2, attrs);
  };
  // The inner lambda copies code, because it is called long after this one has returned.
  auto unsigned_reply = [](int code) {
    return [code](const std::string& q) { return RadiusReply(q, code, ""); };
  };
  // Attribute 6 is Service-Type, here 2 for Framed, and 8 is Framed-IP-Address, whose bytes 0a 01
  // 02 03 read as 10.1.2.3. The explicit length 4 is needed because a string made from the bare
  // literal would stop at its first zero byte.
  std::string framed = RadiusAttribute(6, std::string("\0\0\0\2", 4)) + RadiusAttribute(8, "\x0a\x01\x02\x03");
  const std::string kNoMa = "without a Message-Authenticator";
  struct Row {
    const char* name;
    FakeRadiusServer::Craft craft;
    std::string result;
    std::string framed_ip;
    bool ma_optional = false;
    std::string message = "";  // part of the helper's message
  } rows[] = {
      {"a right Access-Accept", [&](const std::string& q) { return accept(q, framed); }, "accept", "10.1.2.3"},
      {"a right Access-Accept without other attributes", [&](const std::string& q) { return accept(q, ""); },
       "accept", "<none>"},
      {"a right Access-Reject", [](const std::string& q) { return RadiusSignedReply(q, 3, ""); }, "reject", "<none>"},
      {"a right Access-Challenge", [](const std::string& q) { return RadiusSignedReply(q, 11, ""); }, "challenge",
       "<none>"},
      {"optional: an Access-Challenge without one", unsigned_reply(11), "challenge", "<none>", true},
      {"a challenge with two States",
       [](const std::string& q) { return RadiusSignedReply(q, 11, RadiusAttribute(24, "a") + RadiusAttribute(24, "b")); },
       "noanswer", "<none>", false, "more than one State"},
      {"a challenge with an empty State",
       [](const std::string& q) { return RadiusSignedReply(q, 11, RadiusAttribute(24, "")); }, "noanswer", "<none>",
       false, "wrong length"},
      {"an Access-Accept without a Message-Authenticator", unsigned_reply(2), "noanswer", "<none>", false, kNoMa},
      {"an Access-Reject without a Message-Authenticator", unsigned_reply(3), "noanswer", "<none>", false, kNoMa},
      {"an Access-Challenge without a Message-Authenticator", unsigned_reply(11), "noanswer", "<none>", false, kNoMa},
      {"optional: an Access-Accept without one",
       [&](const std::string& q) { return RadiusReply(q, 2, framed); }, "accept", "10.1.2.3", true},
      {"optional: an Access-Reject without one", unsigned_reply(3), "reject", "<none>", true},
      {"optional: a right Access-Accept", [&](const std::string& q) { return accept(q, framed); }, "accept",
       "10.1.2.3", true},
      {"optional: a Message-Authenticator that the secret did not make",
       [&](const std::string& q) { return RadiusReply(q, 2, RadiusAttribute(80, std::string(16, '\x5a')) + framed); },
       "noanswer", "<none>", true, "forged or damaged"},
      {"optional: forged with another secret",
       [&](const std::string& q) { return RadiusReply(q, 2, framed, "guessed"); }, "noanswer", "<none>", true},
      {"forged: made with another secret",
       [&](const std::string& q) { return RadiusSignedReply(q, 2, framed, "guessed"); }, "noanswer", "<none>"},
      {"forged: the authenticator altered",
       [&](const std::string& q) {
         std::string r = accept(q, framed);
         // A reply starts with code, identifier and two length bytes, then 16 bytes of
         // authenticator at 4 to 19. Flipping one bit at position 10 therefore damages the
         // authenticator and nothing else.
         r[10] = static_cast<char>(r[10] ^ 1);
         return r;
       },
       "noanswer", "<none>"},
      {"forged: an attribute added after signing",
       [&](const std::string& q) {
         std::string r = accept(q, "");
         // substr(20) takes the signed reply's attributes without its header, the
         // Message-Authenticator among them. The new reply has a correct Response Authenticator
         // over the added attributes, so only the older Message-Authenticator, made without them,
         // can give it away.
         return RadiusReply(q, 2, r.substr(20) + framed);  // the Response Authenticator made anew
       },
       "noanswer", "<none>", false, "forged or damaged"},
      {"a reply larger than a datagram may be",
       [&](const std::string& q) {
         // Each attribute is 202 bytes, two of header and 200 of text, so the loop stops after 25
         // of them at 5050 bytes. That exceeds the 4096 bytes RADIUS allows a packet.
         std::string attrs;
         while (attrs.size() < 5000) attrs += RadiusAttribute(18, std::string(200, 'x'));
         return accept(q, attrs);
       },
       "noanswer", "<none>"},
      {"an attribute of length 1",
       [&](const std::string& q) { return accept(q, framed + std::string("\x12\x01", 2)); }, "noanswer", "<none>"},
      {"an attribute running past the packet's end",
       [&](const std::string& q) { return accept(q, framed + std::string("\x12\x20xx", 4)); }, "noanswer", "<none>"},
      {"the length field longer than the datagram",
       [&](const std::string& q) {
         std::string r = accept(q, framed);
         // Position 3 is the low byte of the length field. The packet then claims ten bytes more
         // than were sent, and a reader that believed it would run past the data.
         r[3] = static_cast<char>(r[3] + 10);
         return r;
       },
       "noanswer", "<none>"},
      {"a Framed-IP-Address of three bytes",
       [&](const std::string& q) {
         // The packet is signed correctly, so the address of the wrong size must be caught by the
         // check of the attribute itself.
         return accept(q, RadiusAttribute(6, std::string("\0\0\0\2", 4)) + RadiusAttribute(8, "\x0a\x01\x02"));
       },
       "noanswer", "<none>"},
      {"a Service-Type of five bytes",
       [&](const std::string& q) { return accept(q, RadiusAttribute(6, std::string("\0\0\0\0\1", 5))); },
       "noanswer", "<none>"},
      {"a Message-Authenticator that the secret did not make",
       [&](const std::string& q) { return RadiusReply(q, 2, RadiusAttribute(80, std::string(16, '\x5a')) + framed); },
       "noanswer", "<none>"},
      {"an answer from the server, but to another identifier",
       [&](const std::string& q) {
         std::string other = q;
         // The identifier is changed before signing, so the reply is properly made, but for a
         // request that was not sent. The cast lets 255 wrap to 0, which still differs from the
         // original.
         other[1] = static_cast<char>(other[1] + 1);
         return accept(other, framed);
       },
       "noanswer", "<none>"},
      {"silence", [](const std::string&) { return std::string(); }, "noanswer", "<none>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    FakeRadiusServer fake(row.craft);
    // The configuration needs the port, so the fake server must exist first. It stands in for
    // accounting too, which these requests do not use.
    std::string conf = WriteRadcliConfig(dir, fake.port(), fake.port());
    WireFields reply = RunRadiusHelper(dir, conf,
                                       std::string("request=auth\nUser-Name=carol\nUser-Password=pw\nPort=/dev/null\n") +
                                           (row.ma_optional ? "Message-Authenticator=optional\n" : ""));
    EXPECT_EQ(row.result, Value(reply, "result")) << Value(reply, "message");
    EXPECT_EQ(row.framed_ip, Value(reply, "Framed-IP-Address"));
    // Rows without an expected text have an empty one, which find locates at position 0 in any
    // string, so they pass here.
    EXPECT_NE(std::string::npos, Value(reply, "message").find(row.message)) << Value(reply, "message");
    // Without this, a helper that failed before asking would pass all the "noanswer" rows. More
    // than one request is fine, since a reply that does not count may lead to a retry.
    EXPECT_GE(fake.requests(), 1);
  }
}

// Through veldan: a forged Access-Accept admits nobody.
TEST(RadiusHelperE2e, ForgedAcceptRefusesTheCaller) {
  TempDir dir;
  FakeRadiusServer fake([](const std::string& q) { return RadiusReply(q, 2, "", "guessed"); });
  E2eCall call;
  call.config = Config(dir, WriteRadcliConfig(dir, fake.port(), fake.port()));
  call.args = {"-o"};
  call.script = "connected\nexpect Login: \ntype carol\\r\nexpect Password: \ntype pw\\r\noffline 30\n";
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ(19, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|carol LOGIN.|carol NO ANSWER FROM RADIUS SERVER!", LogLines(r.log));
  // The reply has both a wrong authenticator and no Message-Authenticator. The message shows that
  // the wrong authenticator is what gets reported.
  EXPECT_NE(std::string::npos, r.console.find("forged or damaged")) << r.console;
  EXPECT_EQ("<missing>", dir.Read("ppp.rec"));
}

// Configurations refused at start-up, before the port is opened: exit 12, the file named.
TEST(RadiusHelperE2e, BadConfigurationsStopTheStart) {
  struct Row {
    const char* name;
    // Runs in the row's own directory and may change files or their modes there. The value it
    // returns is used twice: in the configuration, and in the message, which must name it.
    std::function<std::string(const TempDir&)> make;  // returns the RADIUS: value
    std::string message;
  } rows[] = {
      {"missing", [](const TempDir& d) { return d.Path("nowhere.conf"); }, "nowhere.conf: missing or unreadable"},
      {"a shared-secret file others can read",
       [](const TempDir& d) {
         std::string conf = WriteRadcliConfig(d, 1812, 1813);
         chmod(d.Path("servers").c_str(), 0644);
         return conf;
       },
       "is readable or writable by others"},
      {"a secret in a configuration others can read",
       [](const TempDir& d) {
         std::string conf = d.Write("inline.conf",
                                    "authserver 127.0.0.1:1812:topsecret\nacctserver 127.0.0.1:1813:topsecret\n"
                                    "dictionary /etc/radcli/dictionary\n");
         // The mode is set explicitly so that the row does not depend on the umask or on how Write
         // creates files. In this row the secret stands in the configuration itself and not in a
         // separate servers file.
         chmod(conf.c_str(), 0644);
         return conf;
       },
       "holds a shared secret and is readable or writable by others"},
      {"a shared-secret file its group can change",
       [](const TempDir& d) {
         std::string conf = WriteRadcliConfig(d, 1812, 1813);
         // 0620 gives the group write permission without read, and others nothing, so the refusal
         // can come only from the check on group writing.
         chmod(d.Path("servers").c_str(), 0620);
         return conf;
       },
       "is writable by its group"},
      {"a configuration others can change (it names the server that admits callers)",
       [](const TempDir& d) {
         std::string conf = WriteRadcliConfig(d, 1812, 1813);
         chmod(conf.c_str(), 0666);
         return conf;
       },
       "it is writable by group or others"},
      {"no server in it", [](const TempDir& d) { return d.Write("junk.conf", "authserver\n\x01\x02 nonsense\n"); },
       "it names no authserver"},
      {"an option radcli does not know",
       [](const TempDir& d) {
         std::string conf = WriteRadcliConfig(d, 1812, 1813);
         // The file is written back with one line more. Everything before that line is usable, so
         // the refusal has to come from radcli reading the file and not from the checks of modes
         // or servers.
         return d.Write("radiusclient.conf", d.Read("radiusclient.conf") + "no_such_option 1\n");
       },
       "radcli cannot use it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    E2eCall call;
    std::string value = row.make(dir);
    call.config = "RADIUS: " + value + "\n";
    call.args = {"-o"};
    call.script = "connected\n";
    E2eResult r = RunE2eCall(dir, call);
    EXPECT_EQ(12, r.exit_code) << Describe(r);
    EXPECT_NE(std::string::npos, r.console.find("VELDAN: Invalid RADIUS configuration " + value)) << r.console;
    EXPECT_NE(std::string::npos, r.console.find(row.message)) << r.console;
    // No command reached the modem, which shows that the start was given up before the port was
    // used.
    EXPECT_EQ("", r.commands);
  }
}

namespace {

// An Accounting-Request Stop (Acct-Status-Type 2).
bool IsAccountingStop(const std::string& request) {
  // The first 20 bytes are the fixed header, so a shorter packet has no attributes to look at.
  // Code 4 is Accounting-Request.
  if (request.size() < 20 || request[0] != 4) return false;
  for (size_t at = 20; at + 2 <= request.size() && request[at + 1] >= 2;) {
    size_t len = static_cast<uint8_t>(request[at + 1]);
    // Type 40 with length 6 holds a four-byte value, whose last byte is 2 for Stop. The length
    // argument keeps the leading zero bytes in the compared string.
    if (request[at] == 40 && len == 6 && request.compare(at + 2, 4, std::string("\0\0\0\2", 4)) == 0) return true;
    at += len;
  }
  return false;
}

// conf with its accounting servers and its waits replaced.
std::string Reconfigure(const TempDir& dir, const std::string& acct_servers, const std::string& waits) {
  // The file is read and written back under the same name, so the path a test already holds stays
  // valid. All options that begin with "radius_" are dropped, so waits must supply the ones the
  // test needs.
  std::string text = dir.Read("radiusclient.conf");
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // On a last line without a newline end is npos, and substr then simply takes the rest of the
    // text.
    std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.rfind("acctserver ", 0) == 0 || line.rfind("radius_", 0) == 0) continue;
    out += line + "\n";
  }
  // Several accounting servers are given as one comma-separated value. Their order counts, as the
  // tests put the silent one first.
  return dir.Write("radiusclient.conf", out + "acctserver " + acct_servers + "\n" + waits);
}

}  // namespace

// A SIGTERM that comes while the Stop is being reported (its first server silent, the second
// FreeRADIUS): the Stop still reaches the second, and the run then ends as stopped.
TEST_F(RadiusE2e, AStopDuringTheStopExchangeKeepsTheStop) {
  // The handler below runs while this thread waits inside RunE2eCall, so what they share is
  // atomic. Both counters are declared before the fake server because its handler refers to them.
  std::atomic<int> veldan{0};
  std::atomic<int> stops{0};
  FakeRadiusServer silent([&](const std::string& q) {
    // The order of the conditions matters: a Start is not counted, and only the first Stop sends
    // the signal, not its retries. The test for a positive pid matters because kill with pid 0
    // would signal the test's own process group.
    if (IsAccountingStop(q) && stops++ == 0 && veldan > 0) kill(veldan, SIGTERM);
    return std::string();
  });
  conf = Reconfigure(dir,
                     "127.0.0.1:" + std::to_string(silent.port()) + ",127.0.0.1:" + std::to_string(server.acct_port()),
                     "radius_timeout 1\nradius_retries 1\n");
  E2eCall call;
  call.config = Config(dir, conf);
  call.args = {"-o33600"};
  call.on_started = [&](int pid) { veldan = pid; };
  // The Start, too, waits for the silent server before FreeRADIUS takes it: the program runs
  // long enough for that.
  call.script =
      "connected\nexpect Login: \ntype carol\\r\nexpect Password: \ntype radius-pw\\r\nexpect ppp-up\\r\\n\n"
      "pause 3000\ntype hello\\r\nexpect got: hello\noffline 20\n";
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ("", r.script_error) << Describe(r);
  // The same code as when SIGTERM arrives during the program: the signal is remembered during the
  // exchange and not lost once the Stop is delivered.
  EXPECT_EQ(24, r.exit_code) << Describe(r);
  EXPECT_GE(stops, 1);
  auto records = DetailRecords(server.Detail());
  // Exactly two: the Stop is neither dropped by the signal nor delivered twice through the change
  // of servers.
  ASSERT_EQ(2u, records.size()) << server.Detail() << Describe(r);
  EXPECT_EQ("Start", records[0]["Acct-Status-Type"]);
  EXPECT_EQ("Stop", records[1]["Acct-Status-Type"]);
  // The program had already ended by itself when the signal came, so the cause remains that of a
  // normal end and does not turn into Admin-Reset.
  EXPECT_EQ("User-Request", records[1]["Acct-Terminate-Cause"]);
  EXPECT_EQ(std::string::npos, r.console.find("accounting not delivered")) << r.console;
}

// An accounting server that takes nothing (three tries of three seconds) delays the hand-off
// to the link program by two seconds at the most; the session goes on.
TEST(RadiusHelperE2e, ADeadAccountingServerDelaysTheHandOffAtMostTheBound) {
  TempDir dir;
  FakeRadiusServer dead([](const std::string&) { return std::string(); });
  std::string conf = WriteRadcliConfig(dir, dead.port(), dead.port());
  // Uncut, the three tries would take nine seconds. The script's limit of four seconds on the
  // program's greeting lies between that and the two-second bound, so it fails if the hand-off
  // waits for all the tries.
  conf = Reconfigure(dir, "127.0.0.1:" + std::to_string(dead.port()), "radius_timeout 3\nradius_retries 2\n");
  E2eCall call;
  call.config = Config(dir, conf);
  call.args = {"-o33600"};
  // ann is in the local list: the server is asked nothing before the Start.
  call.script =
      "connected\nexpect Login: \ntype ann\\r\nexpect Password: \ntype s3cret\\r\ntimeout 4\nexpect ppp-up\\r\\n\n"
      "type hi\\r\nexpect got: hi\noffline 30\n";
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ("", r.script_error) << Describe(r);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_NE(std::string::npos, dir.Read("ppp.rec").find("ann")) << Describe(r);
  // The lost report is announced on the console, but the exit code above is still 0: accounting
  // trouble does not count against the session.
  EXPECT_NE(std::string::npos, r.console.find("RADIUS accounting not delivered")) << r.console;
}

// Told to finish within a time limit (as veldan does when a stop leaves the Stop ten
// seconds), the helper shares it among the servers: a dead first server (three tries of three
// seconds) gets one short try, and the second still takes the report.
TEST(RadiusHelperE2e, ATimeLimitLeavesTheSecondServerItsTurn) {
  TempDir dir;
  FakeRadiusServer dead([](const std::string&) { return std::string(); });
  // Code 5 is Accounting-Response. It carries no Message-Authenticator and is accepted all the
  // same, since that demand concerns the answers to an Access-Request.
  FakeRadiusServer alive([](const std::string& q) { return RadiusReply(q, 5, ""); });
  std::string conf = WriteRadcliConfig(dir, dead.port(), dead.port());
  conf = Reconfigure(dir, "127.0.0.1:" + std::to_string(dead.port()) + ",127.0.0.1:" + std::to_string(alive.port()),
                     "radius_timeout 3\nradius_retries 2\n");
  WireFields reply = RunRadiusHelper(dir, conf,
                                     "request=acct\nAcct-Status-Type=Stop\nAcct-Session-Id=0123456789ABCDEF\n"
                                     "User-Name=carol\nPort=/dev/null\ntime-limit-ms=2000\n");
  EXPECT_EQ("ok", Value(reply, "result")) << Value(reply, "message");
  // Exactly one: the configured retries would have used up the 2000 ms before the second server
  // was reached.
  EXPECT_EQ(1, dead.requests());
  EXPECT_EQ(1, alive.requests());
}

// The helper's side of a challenge: the server's texts and State come back over the pipe,
// and an answer goes out with the State as the attribute it came in.
TEST(RadiusHelperE2e, ChallengeFieldsBothWays) {
  // The bytes are chosen to upset a line-based exchange between processes: a zero, a newline, a
  // percent sign and 0xFF. The literal is split after \xff because the c of "code" is a hex digit
  // and would be read as part of the escape. The length 8 keeps the leading zero byte.
  const std::string state("\x00\n%\xff" "code", 8);
  std::string seen_state = "<no request>";
  FakeRadiusServer fake([&](const std::string& q) {
    // The State the request carried (type 24), if any.
    seen_state = "<none>";
    // The cast keeps lengths above 127 from turning negative. A length under 2 ends the walk,
    // since it could not cover its own header and a 0 would repeat the same position forever.
    for (size_t at = 20; at + 2 <= q.size() && static_cast<uint8_t>(q[at + 1]) >= 2;) {
      size_t len = static_cast<uint8_t>(q[at + 1]);
      if (q[at] == 24) seen_state = q.substr(at + 2, len - 2);
      at += len;
    }
    return RadiusSignedReply(q, 11, RadiusAttribute(18, "Token 2 of 2\n") + RadiusAttribute(18, "Code:") +
                                        RadiusAttribute(24, state));
  });
  TempDir dir;
  std::string conf = WriteRadcliConfig(dir, fake.port(), fake.port());
  WireFields reply = RunRadiusHelper(dir, conf, "request=auth\nUser-Name=erin\nUser-Password=pw\nPort=/dev/null\n");
  EXPECT_EQ("challenge", Value(reply, "result")) << Value(reply, "message");
  // The two Reply-Message attributes arrive as one field, joined in their order with nothing added
  // between; the newline is the server's own.
  EXPECT_EQ("Token 2 of 2\nCode:", Value(reply, "Reply-Message"));
  EXPECT_EQ(state, Value(reply, "State"));
  EXPECT_EQ("<none>", seen_state);
  // The answer, with the State copied from the reply as veldan does.
  reply = RunRadiusHelper(dir, conf,
                          "request=auth\nUser-Name=erin\nUser-Password=424242\nPort=/dev/null\n" +
                              WireLine("State", state));
  EXPECT_EQ("challenge", Value(reply, "result")) << Value(reply, "message");
  EXPECT_EQ(state, seen_state);
  // A State no attribute can hold is refused before anything is sent.
  int before = fake.requests();
  // An attribute's length byte counts its two header bytes, so a value has at most 253 bytes. 254
  // is the smallest size that does not fit.
  reply = RunRadiusHelper(dir, conf,
                          "request=auth\nUser-Name=erin\nUser-Password=424242\nPort=/dev/null\n" +
                              WireLine("State", std::string(254, 's')));
  EXPECT_EQ("noanswer", Value(reply, "result"));
  // An unchanged count shows that this "noanswer" came from the helper's own check and not from a
  // reply it rejected.
  EXPECT_EQ(before, fake.requests());
}

// A challenge is waited for and retried as any answer: the first request lost, the retry's
// challenge counts.
TEST(RadiusHelperE2e, AChallengeIsRetriedForAsAnyAnswer) {
  std::atomic<int> n{0};
  FakeRadiusServer fake([&](const std::string& q) { return n++ == 0 ? std::string() : RadiusSignedReply(q, 11, ""); });
  TempDir dir;
  std::string conf = WriteRadcliConfig(dir, fake.port(), fake.port());
  WireFields reply = RunRadiusHelper(dir, conf, "request=auth\nUser-Name=erin\nUser-Password=pw\nPort=/dev/null\n");
  EXPECT_EQ("challenge", Value(reply, "result")) << Value(reply, "message");
  EXPECT_EQ(2, fake.requests());
}

// Through veldan: an Access-Challenge without a Message-Authenticator is no answer; the
// caller is never asked for a code.
TEST(RadiusHelperE2e, AnUnsignedChallengeIsNoAnswer) {
  TempDir dir;
  FakeRadiusServer fake([](const std::string& q) {
    return RadiusReply(q, 11, RadiusAttribute(18, "Enter the code from your token:") + RadiusAttribute(24, "s1"));
  });
  E2eCall call;
  call.config = Config(dir, WriteRadcliConfig(dir, fake.port(), fake.port()));
  call.args = {"-o"};
  call.script = "connected\nexpect Login: \ntype carol\\r\nexpect Password: \ntype pw\\r\noffline 30\n";
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ(19, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|carol LOGIN.|carol NO ANSWER FROM RADIUS SERVER!", LogLines(r.log));
  EXPECT_NE(std::string::npos, r.console.find("without a Message-Authenticator")) << r.console;
  // The prompt text of a reply that does not count must not reach the caller, who could otherwise
  // be talked into typing a code.
  EXPECT_EQ(std::string::npos, r.caller_saw.find("token")) << Describe(r);
  EXPECT_EQ("<missing>", dir.Read("ppp.rec"));
}

// A second factor with the real FreeRADIUS: erin's password earns a challenge for the code
// of her token (tests/radius/raddb), whose right answer lets her in.
TEST_F(RadiusE2e, ChallengeForTheCodeOfAToken) {
  E2eResult r = Call(
      "connected\nexpect Login: \ntype erin\\r\nexpect Password: \ntype erin-pw\\r\n"
      "expect \\r\\nEnter the code from your token: \ntype 424242\\r\nexpect ppp-up\\r\\n\n"
      "type hello\\r\nexpect got: hello\noffline 20\n");
  ASSERT_EQ("", r.script_error) << Describe(r) << server.Output();
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|erin LOGIN.|erin PASSWORD.|erin STARTING PPP LINK.|erin ENDED PPP LINK.|"
            "erin VELDAN ENDED.",
            LogLines(r.log));
  EXPECT_NE(std::string::npos, dir.Read("ppp.rec").find("10.9.8.9\nerin\n")) << dir.Read("ppp.rec");
  // Both secrets are checked in all three places, because the code is asked for in a separate step
  // from the password and must be kept out of the records just as well.
  for (const std::string& where : {r.console, r.log, r.caller_saw}) {
    EXPECT_EQ(std::string::npos, where.find("424242"));
    EXPECT_EQ(std::string::npos, where.find("erin-pw"));
  }
  auto records = DetailRecords(server.Detail());
  // The challenge round adds no record of its own: accounting begins with the session, after the
  // final accept.
  ASSERT_EQ(2u, records.size()) << server.Detail();
  EXPECT_EQ("erin", records[0]["User-Name"]);
}

// Every row ends in code 19 without starting the PPP program, so the log and the console text
// carry the difference. Fern answers three challenges, and the fourth exceeds the limit. Erin's
// pause of 12 seconds outlasts the 10 seconds of LTIM. A wrong code is logged like a wrong
// password.
TEST_F(RadiusE2e, ChallengesThatAdmitNobody) {
  const std::string login = "connected\nexpect Login: \ntype ";
  struct Row {
    const char* name;
    std::string script;
    std::string log;
    std::string console;
  } rows[] = {
      {"a wrong code",
       login + "erin\\r\nexpect Password: \ntype erin-pw\\r\nexpect token: \ntype 000000\\r\noffline 20\n",
       "VELDAN STARTED.|erin LOGIN.|erin SECURITY EVENT, WRONG PASSWORD!|erin BAD/NO PASSWORD!|"
       "erin BAD/NO PASSWORD!",
       "Failure or bad password!"},
      {"a wrong password: no challenge", login + "erin\\r\nexpect Password: \ntype 424242\\r\noffline 20\n",
       "VELDAN STARTED.|erin LOGIN.|erin SECURITY EVENT, WRONG PASSWORD!|erin BAD/NO PASSWORD!|"
       "erin BAD/NO PASSWORD!",
       "Failure or bad password!"},
      {"a server that asks for one code after another",
       login + "fern\\r\nexpect Password: \ntype fern-pw\\r\nexpect token: \ntype 1\\r\n"
               "expect Next code: \ntype 2\\r\nexpect Next code: \ntype 3\\r\noffline 20\n",
       "VELDAN STARTED.|fern LOGIN.|fern BAD/NO PASSWORD!|fern BAD/NO PASSWORD!",
       "VELDAN: The RADIUS server asked more than 3 challenges."},
      {"no code typed within the login time (LTIM: 10)",
       login + "erin\\r\nexpect Password: \ntype erin-pw\\r\nexpect token: \npause 12000\noffline 20\n",
       "VELDAN STARTED.|erin LOGIN.|erin BAD/NO PASSWORD!|erin BAD/NO PASSWORD!",
       "VELDAN: The RADIUS challenge was not answered in time."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    E2eResult r = Call(row.script);
    EXPECT_EQ("", r.script_error) << Describe(r);
    EXPECT_EQ(19, r.exit_code) << Describe(r);
    EXPECT_EQ(row.log, LogLines(r.log));
    EXPECT_NE(std::string::npos, r.console.find(row.console)) << Describe(r);
    EXPECT_EQ("<missing>", dir.Read("ppp.rec"));
  }
  // One check after all rows is enough, since the detail file is kept between calls and a session
  // accounted in any of them would have created it.
  EXPECT_EQ("<missing>", server.Detail());
}
