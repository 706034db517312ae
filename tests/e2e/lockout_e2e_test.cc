// Failed logins and the lockout with the real binary over the simulated modem: btmp as lastb
// shows it, the state file across runs, and --unlock.
#include <stdio.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_support.h"

namespace {

// A call from 5551234 at the second ring that types ann and password.
E2eCall CallFrom5551234(const TempDir& dir, const std::string& password) {
  E2eCall call;
  call.config = "HELO:\nLIST: " + dir.Write("users", "ann,Zq7-secret\n") +
                "\nRING: 2\nLOGS: %N %L %E\nLOCKOUT: 2 900\nPTIM: 10\nPULSE: 300\nHANGUP: dtr\nPPP: /bin/true\n";
  call.script = "command ATZ\npause 200\nring\nmodem \\r\\nNMBR = 5551234\\r\\n\npause 1000\nring\n";
  if (!password.empty()) {
    call.script += "answered\nexpect Login: \ntype ann\\r\nexpect Password: \ntype " + password + "\\r\n";
  } else {
    call.script += "pause 1000\nring\n";
  }
  call.env = {{"VELDAN_STATE_DIR", dir.Path("state")}, {"VELDAN_BTMP", dir.Path("btmp")}};
  return call;
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

}  // namespace

TEST(LockoutE2e, TwoWrongPasswordsLockTheNumberUntilUnlocked) {
  TempDir dir;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    E2eResult r = RunE2eCall(dir, CallFrom5551234(dir, "guess"));
    EXPECT_EQ(19, r.exit_code) << Describe(r);
    EXPECT_EQ("VELDAN STARTED.|5551234  RING.|5551234 ann LOGIN.|5551234 ann SECURITY EVENT, WRONG PASSWORD!|"
              "5551234 ann BAD/NO PASSWORD!|5551234 ann BAD/NO PASSWORD!",
              LogLines(r.log));
    std::remove(dir.Path("veldan.log").c_str());
  }
  // lastb shows both, with the line and the number; the password is nowhere.
  std::string lastb = Output("lastb -w -f " + dir.Path("btmp"));
  size_t first = lastb.find("ann ");
  ASSERT_EQ(0u, first) << lastb;
  EXPECT_NE(std::string::npos, lastb.find("ann ", first + 1)) << lastb;
  EXPECT_NE(std::string::npos, lastb.find(" 5551234 ")) << lastb;
  EXPECT_EQ(std::string::npos, Output("cat " + dir.Path("btmp") + " " + dir.Path("state/lockout")).find("guess"));

  // The third call rings out unanswered, as a denied number's.
  E2eResult r = RunE2eCall(dir, CallFrom5551234(dir, ""));
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("ATZ\n", r.commands) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|5551234  RING.|5551234  VELDAN ENDING, CALL REFUSED.", LogLines(r.log));
  std::remove(dir.Path("veldan.log").c_str());

  // The operator clears the number: the next call is answered, but ann is still locked out,
  // and her right password is refused as a wrong one.
  std::string unlock = "VELDAN_STATE_DIR=" + dir.Path("state") + " " VELDAN_BINARY " --unlock ";
  EXPECT_EQ("veldan: 5551234: 2 failed logins removed from " + dir.Path("state") + "\n", Output(unlock + "5551234"));
  r = RunE2eCall(dir, CallFrom5551234(dir, "Zq7-secret"));
  EXPECT_EQ(19, r.exit_code) << Describe(r);
  EXPECT_NE(std::string::npos, r.log.find("5551234 ann SECURITY EVENT, LOGIN NAME LOCKED OUT!")) << Describe(r);
  std::remove(dir.Path("veldan.log").c_str());
  // Once the name is cleared too, she gets in.
  EXPECT_EQ("veldan: ann: 2 failed logins removed from " + dir.Path("state") + "\n", Output(unlock + "ann"));
  r = RunE2eCall(dir, CallFrom5551234(dir, "Zq7-secret"));
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_NE(std::string::npos, r.log.find("5551234 ann PASSWORD.")) << Describe(r);
}
