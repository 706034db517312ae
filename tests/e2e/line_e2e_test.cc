// The port's settings and the fast hang-up, with the real binary over the simulated modem.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

// The speed and flow control that LINE names are on the port when the link program gets it:
// stty reads them from the inherited descriptor. A speed the port refuses ends the run.
TEST(LineE2e, LineSetsTheSpeedThatSttyReads) {
  struct Row {
    const char* line;
    int code;
    const char* shows;  // in stty's output, or on the console when the port refuses
  } rows[] = {
      {"115200 crtscts", 0, "speed 115200 baud"},
      {"19200 none", 0, "speed 19200 baud"},
      {"250000", 13, "refuses the line settings 250000!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TempDir dir;
    E2eCall call;
    std::string stty = dir.Path("stty.txt");
    call.config = "HELO:\nLIST: " + dir.Write("users", "") + "\nLINE: " + row.line + "\nBBS: stty -a <&%O >" + stty +
                  "\n";
    call.args = {"-o"};
    call.script = row.code == 0 ? "connected\nexpect Login: \ntype eve\\r\noffline 20\n" : "";
    E2eResult r = RunE2eCall(dir, call);
    ASSERT_EQ("", r.script_error) << Describe(r);
    EXPECT_EQ(row.code, r.exit_code) << Describe(r);
    if (row.code != 0) {
      EXPECT_NE(std::string::npos, r.console.find(row.shows)) << Describe(r);
      continue;
    }
    std::string shown = dir.Read("stty.txt");
    EXPECT_NE(std::string::npos, shown.find(row.shows)) << shown;
    bool rtscts = std::string(row.line).find("crtscts") != std::string::npos;
    EXPECT_EQ(rtscts, shown.find(" crtscts") != std::string::npos) << shown;
  }
}

// HANGUP dtr over a modem set to &D2: it hangs up as DTR drops, and "AT" is answered "OK".
TEST(LineE2e, HangupByDtr) {
  TempDir dir;
  E2eCall call;
  call.config = "HELO:\nLIST: " + dir.Write("users", "") + "\nRTIM: 60\nHANGUP: dtr\nPULSE: 500\nSETTLE: 100\n";
  call.script = "command ATZ\npause 200\nring\nanswered\nexpect Login: \ntype eve\\r\noffline 20\n";
  E2eResult r = RunE2eCall(dir, call);
  ASSERT_EQ("", r.script_error) << Describe(r);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("ATZ\nATA\nAT\n", r.commands) << Describe(r);  // no "+++", no ATH0
  EXPECT_EQ(1, r.dtr_hangups) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|RING.|eve LOGIN.|eve PASSWORD.|eve VELDAN ENDED.", LogLines(r.log));
}
