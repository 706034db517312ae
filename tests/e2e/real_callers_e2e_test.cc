// Dial-up clients that start PPP at once, caller ID, rings before answering, numbers refused,
// and a modem that gives up on the answer: the real binary over the simulated modem.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/call_fixture.h"
#include "tests/support/ppp_frames.h"
#include "tools/modemsim/ppp_frame.h"

// The simulated client's frames are byte for byte what pppd sends, and the stand-in PPP program
// tells whole frames from damaged ones.
TEST(RealCallersE2e, SimulatedClientFramesAsPppdSendsThem) {
  EXPECT_EQ(kPppdConfigureRequest, PppFrame(LcpConfigureRequest(1, 0x5e0a3c71u)));
  EXPECT_EQ(kConfigureRequestPlainControl, PppFrame(LcpConfigureRequest(1, 0x5e0a3c71u), false));
  std::string rest;
  std::vector<ReceivedFrame> frames =
      SplitPppFrames(kPppdConfigureRequest.substr(6) + kConfigureRequestPlainControl + "~\xff", &rest);
  ASSERT_EQ(2u, frames.size());
  EXPECT_FALSE(frames[0].good);  // the rest of a frame whose start was read by someone else
  EXPECT_TRUE(frames[1].good);
  EXPECT_EQ(LcpConfigureRequest(1, 0x5e0a3c71u), frames[1].contents);
  EXPECT_EQ("\xff", rest);
}

// The client's first frame at "Login:" hands the line to APPP without an echo. Its rest reaches
// the program as a damaged frame, which PPP drops; the client's next frame arrives whole.
TEST(RealCallersE2e, PppFramesAtLoginReachTheApppProgram) {
  for (const char* lcp : {"lcp 1", "lcp 1 plain"}) {
    SCOPED_TRACE(lcp);
    TempDir dir;
    E2eCall call;
    call.config = "HELO:\nLTIM: 10\nAPPP: " LINKPROBE_BINARY " --record " + dir.Path("appp.rec") +
                  " --port %O --ppp [%L]\n";
    call.args = {"-o"};
    call.script = std::string("connected\nexpect \\r\\nLogin: \n") + lcp + "\nexpect PROB\nlcp 2\noffline 20\n";
    E2eResult r = RunE2eCall(dir, call);
    ASSERT_EQ("", r.script_error) << Describe(r);
    EXPECT_EQ(0, r.exit_code) << Describe(r);
    EXPECT_EQ("VELDAN STARTED.|STARTING AUTOPPP LINK.|ENDED AUTOPPP LINK.|VELDAN ENDED.", LogLines(r.log));
    // The caller saw the prompt and then the program's own frame: nothing of its frame came back.
    EXPECT_EQ(0u, r.caller_saw.find("\r\nLogin: " + PppFrame(LcpConfigureRequest(1, 0x50524f42u)))) << Describe(r);
    std::string rec = dir.Read("appp.rec");
    EXPECT_NE(std::string::npos, rec.find("\n[]\n")) << rec;  // %L is empty
    EXPECT_NE(std::string::npos, rec.find("damaged=1\nframe=" + Hex(LcpConfigureRequest(2, 0x5e0a3c73u)) + "\n"))
        << rec;
  }
}

// RING: 2 with caller ID between the rings: answered at the second ring, the number in the
// log through %N, on the program's command line and in its environment.
TEST(RealCallersE2e, RingTwoWithCallerId) {
  TempDir dir;
  E2eCall call;
  call.config = "HELO:\nLIST: " + dir.Write("users", "bob\n") + "\nRING: 2\nLOGS: %N %L %E\nPPP: " LINKPROBE_BINARY
                " --record " + dir.Path("ppp.rec") + " %N\n";
  call.script =
      "command ATZ\npause 200\nring\nmodem \\r\\nDATE = 0321\\r\\nTIME = 1405\\r\\nNMBR = 5551234\\r\\n\n"
      "pause 1500\nring\nanswered\nexpect Login: \ntype bob\\r\noffline 20\n";
  E2eResult r = RunE2eCall(dir, call);
  ASSERT_EQ("", r.script_error) << Describe(r);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ(2, RingsBeforeAnswer(r.console)) << Describe(r);
  // Before the login, %L is empty: its blank stays.
  EXPECT_EQ("VELDAN STARTED.|5551234  RING.|5551234 bob LOGIN.|5551234 bob PASSWORD.|5551234 bob STARTING PPP LINK.|"
            "5551234 bob ENDED PPP LINK.|5551234 bob VELDAN ENDED.",
            LogLines(r.log));
  std::string rec = dir.Read("ppp.rec");
  EXPECT_NE(std::string::npos, rec.find("argc=3\n--record\n" + dir.Path("ppp.rec") + "\n5551234\nfds=")) << rec;
  EXPECT_NE(std::string::npos, rec.find("caller=5551234\n")) << rec;
}

TEST(RealCallersE2e, ADeniedNumberIsNeverAnswered) {
  TempDir dir;
  E2eCall call;
  call.config = "RING: 2\nLOGS: %N %E\nDENY: " + dir.Write("deny", "; robocalls\n1900\n555\n") + "\n";
  call.script = "command ATZ\npause 200\nring\nmodem \\r\\nNMBR = 5551234\\r\\n\npause 1000\nring\npause 1000\nring\n";
  E2eResult r = RunE2eCall(dir, call);
  ASSERT_EQ("", r.script_error) << Describe(r);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("ATZ\n", r.commands);  // no ATA, no hang-up
  EXPECT_EQ("VELDAN STARTED.|5551234 RING.|5551234 VELDAN ENDING, CALL REFUSED.", LogLines(r.log));
  EXPECT_NE(std::string::npos, r.console.find("\r\nVELDAN: Refusing the call from 5551234.\r\n")) << Describe(r);
}

// With an allow list only the numbers on it are answered: a caller not on it gets the deny
// list's refusal; one on it, the login.
TEST(RealCallersE2e, AnAllowListAnswersOnlyItsNumbers) {
  TempDir lists;
  std::string allow = lists.Write("allow", "; the office\n0301555\n- ; no caller ID\n");
  std::string config = "HELO:\nRING: 2\nLOGS: %N %E\nLIST: " + lists.Write("users", "bob\n") + "\nALLOW: " + allow + "\n";
  {
    SCOPED_TRACE("not on the list");
    TempDir dir;
    E2eCall call;
    call.config = config;
    call.script = "command ATZ\npause 200\nring\nmodem \\r\\nNMBR = 5551234\\r\\n\npause 1000\nring\npause 1000\nring\n";
    E2eResult r = RunE2eCall(dir, call);
    ASSERT_EQ("", r.script_error) << Describe(r);
    EXPECT_EQ(0, r.exit_code) << Describe(r);
    EXPECT_EQ("ATZ\n", r.commands);  // no ATA, no hang-up
    EXPECT_EQ("VELDAN STARTED.|5551234 RING.|5551234 VELDAN ENDING, CALL REFUSED.", LogLines(r.log));
    EXPECT_NE(std::string::npos, r.console.find("\r\nVELDAN: Refusing the call from 5551234.\r\n")) << Describe(r);
  }
  {
    SCOPED_TRACE("on the list");
    TempDir dir;
    E2eCall call;
    call.config = config;
    call.script = "command ATZ\npause 200\nring\nmodem \\r\\nNMBR = 03015550199\\r\\n\npause 1000\nring\nanswered\n"
                  "expect Login: \ntype bob\\r\noffline 20\n";
    E2eResult r = RunE2eCall(dir, call);
    ASSERT_EQ("", r.script_error) << Describe(r);
    EXPECT_EQ(0, r.exit_code) << Describe(r);
    EXPECT_EQ(2, RingsBeforeAnswer(r.console)) << Describe(r);
    EXPECT_EQ(0u, LogLines(r.log).find("VELDAN STARTED.|03015550199 RING.|03015550199 LOGIN.|")) << Describe(r);
  }
}

// "NO CARRIER" after ATA ends the wait for CONNECT at once, not after ATIM's 60 seconds.
TEST(RealCallersE2e, NoCarrierAfterAnswerEndsAtOnce) {
  TempDir dir;
  E2eCall call;
  call.config = "ATIM: 60\nITIM: 2\n";
  call.modem.connect_line = "NO CARRIER";
  call.script = "command ATZ\npause 200\nring\ncommand ATA\n";
  call.console_text = "\r\nVELDAN: No connection after RING!\r\n";
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ(15, r.exit_code) << Describe(r);
  EXPECT_EQ("VELDAN STARTED.|RING.|NO CONNECTION AFTER RING!|NO CONNECTION AFTER RING!", LogLines(r.log));
  EXPECT_GE(r.seconds_to_console, 0) << Describe(r);
  EXPECT_LT(r.seconds_to_console, 5) << Describe(r);  // under a second unloaded; generous here
  std::printf("[ measure ] NO CARRIER to the end of the wait: %.3f s\n", r.seconds_to_console);
}
