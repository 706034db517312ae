// The call-back with the real binary over the simulated modem: the caller logs in, is hung up
// on, and the line dials the number from the call-back list.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace {

// ann (password "Secret") is called back at 555-0123, one second after the hang-up, three tries
// a second apart; the hang-up drops DTR, as most lines are set up. veldan-linkprobe stands in
// for pppd and records what it was given in dir/ppp.rec.
std::string Config(const TempDir& dir) {
  dir.Write("users", "ann,Secret\n");
  return "HELO: " + dir.Write("welcome.txt", "Welcome\r\n") + "\n" + "LIST: " + dir.Path("users") + "\n" +
         "CALLBACK: " + dir.Write("callback", "; call-back numbers\nann (555) 0123\n") + "\n" +
         "PPP: " LINKPROBE_BINARY " --record " + dir.Path("ppp.rec") + " --port %O --greet ppp-up %C %L\n" +
         "BBS:\nLTIM: 10\nPTIM: 10\nHANGUP: dtr\nINCL: BRNOLSQPIJMZEXCD\n"
         "CBDELAY: 1\nCBTRIES: 3\nCBPAUSE: 1\n";
}

const char kLogIn[] =
    "connected\nexpect Login: \ntype ann\\r\nexpect Password: \ntype Secret\\r\n"
    "expect The line will call you back.\\r\\n\noffline 20\n";

}  // namespace

TEST(CallBackE2e, TheCallerIsCalledBackAndGetsPpp) {
  TempDir dir;
  E2eCall call;
  call.config = Config(dir);
  call.args = {"-o"};
  call.script = "dialresult CONNECT 28800\n" + std::string(kLogIn) +
                "dialled (555)0123\nanswered 20\n"
                "expect Password: \ntype Secret\\r\nexpect ppp-up\\r\\n\ntype hello\\r\nexpect got: hello\n"
                "offline 20\n";
  E2eResult r = RunE2eCall(dir, call);
  ASSERT_EQ("", r.script_error) << Describe(r);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("(555)0123\n", r.dialled);
  EXPECT_EQ("AT\nATDT(555)0123\nAT\n", r.commands);
  EXPECT_EQ("VELDAN STARTED.|ann LOGIN.|ann PASSWORD.|ann CALLING BACK.|ann CALL-BACK TRY 1 OF 3: CONNECT.|"
            "ann PASSWORD.|ann STARTING PPP LINK.|ann ENDED PPP LINK.|ann VELDAN ENDED.",
            LogLines(r.log))
      << Describe(r);
  // The program got the speed of the call-back's connection.
  EXPECT_NE(std::string::npos, dir.Read("ppp.rec").find("28800\nann\n")) << dir.Read("ppp.rec");
  EXPECT_EQ(2, r.dtr_hangups);
}

TEST(CallBackE2e, BusyEveryTryEndsWith27) {
  TempDir dir;
  E2eCall call;
  call.config = Config(dir);
  call.args = {"-o"};
  call.script = "dialresult BUSY\ndialresult BUSY\ndialresult BUSY\n" + std::string(kLogIn);
  E2eResult r = RunE2eCall(dir, call);
  ASSERT_EQ("", r.script_error) << Describe(r);
  EXPECT_EQ(27, r.exit_code) << Describe(r);
  EXPECT_EQ("(555)0123\n(555)0123\n(555)0123\n", r.dialled);
  EXPECT_EQ("VELDAN STARTED.|ann LOGIN.|ann PASSWORD.|ann CALLING BACK.|ann CALL-BACK TRY 1 OF 3: BUSY.|"
            "ann CALL-BACK TRY 2 OF 3: BUSY.|ann CALL-BACK TRY 3 OF 3: BUSY.|ann CALL-BACK FAILED!",
            LogLines(r.log))
      << Describe(r);
  EXPECT_NE(std::string::npos, r.console.find("VELDAN: Call-back failed!")) << Describe(r);
  EXPECT_NE(std::string::npos, r.console.find("Returning Error Code 27")) << Describe(r);
  EXPECT_EQ(std::string::npos, r.caller_saw.find("ppp-up"));
}
