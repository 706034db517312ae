// The simulated modem's outgoing calls: ATD, its scripted answers, the number it records,
// and a dial aborted by a byte from the program.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/modemsim/caller_script.h"
#include "tools/modemsim/modem_simulator.h"

namespace {

// The program's side of the simulated line: writes commands, reads what the modem says.
class DialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = OpenModemLine(&path_, &slave_);
    ASSERT_GE(master_, 0);
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
  }
  void Send(ModemSimulator& sim, const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(slave_, bytes.data(), bytes.size()));
    sim.Poll(20);
  }
  // Runs the modem until it said text (after what was read so far), at most ms.
  bool Hear(ModemSimulator& sim, const std::string& text, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      sim.Poll(10);
      char buf[256];
      struct pollfd p = {slave_, POLLIN, 0};
      while (poll(&p, 1, 0) > 0) {
        ssize_t n = read(slave_, buf, sizeof buf);
        if (n <= 0) break;
        heard_.append(buf, static_cast<size_t>(n));
      }
      size_t at = heard_.find(text);
      if (at != std::string::npos) {
        heard_.erase(0, at + text.size());
        return true;
      }
    }
    return false;
  }
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string heard_;
};

}  // namespace

TEST_F(DialTest, ScriptedAnswersInTurnThenTheConnectLine) {
  ModemOptions options;
  options.dial_ms = 50;
  options.dial_results = {"BUSY", "NO ANSWER"};
  ModemSimulator sim(master_, options);
  Send(sim, "ATDT555-0123\r");
  EXPECT_TRUE(sim.off_hook());
  EXPECT_TRUE(sim.dialling());
  EXPECT_TRUE(Hear(sim, "\r\nBUSY\r\n"));
  EXPECT_FALSE(sim.off_hook());
  sim.AddDialResult("NO CARRIER");
  Send(sim, "ATD P 9,555 0123\r");
  EXPECT_TRUE(Hear(sim, "\r\nNO ANSWER\r\n"));
  Send(sim, "ATDT5550123\r");
  EXPECT_TRUE(Hear(sim, "\r\nNO CARRIER\r\n"));
  EXPECT_FALSE(sim.online());
  Send(sim, "ATDT5550123\r");
  EXPECT_TRUE(Hear(sim, "\r\nCONNECT 33600\r\n"));
  EXPECT_TRUE(sim.online());
  EXPECT_EQ((std::vector<std::string>{"555-0123", "9,5550123", "5550123", "5550123"}), sim.dialled());
  EXPECT_EQ(3, sim.hangups());
}

// A dial without an answer goes on until the program sends a byte: then "NO CARRIER", on hook,
// and the next command is taken as usual.
TEST_F(DialTest, AByteAbortsADial) {
  ModemOptions options;
  options.dial_results = {""};
  ModemSimulator sim(master_, options);
  Send(sim, "ATDT5550123\r");
  EXPECT_FALSE(Hear(sim, "\r\n", 300));
  EXPECT_TRUE(sim.dialling());
  Send(sim, "\r");
  EXPECT_TRUE(Hear(sim, "\r\nNO CARRIER\r\n"));
  EXPECT_FALSE(sim.off_hook());
  Send(sim, "AT\r");
  EXPECT_TRUE(Hear(sim, "\r\nOK\r\n"));
}

TEST(DialScript, StepsParse) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ParseCallerScript("dialresult BUSY\ndialresult\ndialled 555-0123\n", &steps, &error)) << error;
  ASSERT_EQ(3u, steps.size());
  EXPECT_EQ("BUSY", steps[0].text);
  EXPECT_EQ("", steps[1].text);
  EXPECT_EQ("dialled", steps[2].verb);
  EXPECT_EQ("555-0123", steps[2].text);
}
