// The simulated modem on a real line, driven here by a scripted line control over a
// pseudo-terminal: the carrier is the modem's side being open, DTR comes from the control.
// The lab runs the same code on the kernel's USB gadget line (tests/lab).
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "tools/modemsim/gadget_line.h"
#include "tools/modemsim/modem_simulator.h"

namespace {

// Each Open makes a new pseudo-terminal; the test plays the DTE on its slave side.
class ScriptedControl : public LineControl {
 public:
  ~ScriptedControl() override {
    if (dte >= 0) close(dte);
  }
  int Open() override {
    int master = -1;
    int slave = -1;
    struct termios raw;
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return -1;
    if (dte >= 0) close(dte);
    dte = slave;
    ++opens;
    return master;
  }
  int dtr_fd() const override { return -1; }
  std::vector<bool> DtrChanges() override {
    std::vector<bool> out(pending.begin(), pending.end());
    pending.clear();
    return out;
  }
  std::deque<bool> pending;
  int dte = -1;
  int opens = 0;
};

std::string ReadDte(int fd) {
  std::string out;
  char buf[256];
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Runs the simulator for ms of the clock: a poll that comes back early (a byte, a hang-up
// on the line) does not shorten it.
void Pump(ModemSimulator& sim, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) sim.Poll(10);
}

TEST(ModemsimRealLine, DtrInKernelLogRecords) {
  const std::string tag = "acm ttyGS0 req21.22 v";
  struct Row {
    const char* record;
    int dtr;
  } rows[] = {
      {"7,404,17374258,-;configfs-gadget.modem gadget.0: acm ttyGS0 req21.22 v0003 i0000 l0\n", 1},
      {"7,406,17972176,-;configfs-gadget.modem gadget.0: acm ttyGS0 req21.22 v0002 i0000 l0\n", 0},
      {"7,412,19612229,-;configfs-gadget.modem gadget.0: acm ttyGS0 req21.22 v0000 i0000 l0\n", 0},
      {"7,405,17666845,-;configfs-gadget.modem gadget.0: acm ttyGS0 serial state 0003\n", -1},
      {"7,400,1,-;configfs-gadget.modem gadget.0: acm ttyGS0 req21.20 v0000 i0000 l7\n", -1},
      {"7,401,1,-;configfs-gadget.modem gadget.0: acm ttyGS1 req21.22 v0003 i0002 l0\n", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.record);
    EXPECT_EQ(row.dtr, DtrInLogRecord(row.record, tag));
  }
}

// &D2: a DTR drop on line hangs up (the side closes); it stays closed while DTR is low and
// for the on-hook time, then opens again. &D1: command state with the call up, and "OK".
TEST(ModemsimRealLine, DtrDropOnLine) {
  struct Row {
    int dtr_mode;
    bool closes;
  } rows[] = {{2, true}, {1, false}, {0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dtr_mode);
    ScriptedControl control;
    ModemOptions options;
    options.dtr = row.dtr_mode;
    ModemSimulator sim(control.Open(), options);
    sim.UseLineControl(&control, 200);
    sim.GoOnline();
    control.pending = {false};
    Pump(sim, 50);
    EXPECT_EQ(row.closes ? 1 : 0, sim.carrier_drops());
    EXPECT_EQ(row.dtr_mode == 0, sim.online());
    if (row.dtr_mode == 1) {
      EXPECT_EQ("\r\nOK\r\n", ReadDte(control.dte));
    }
    if (!row.closes) continue;
    Pump(sim, 400);
    EXPECT_EQ(1, control.opens) << "DTR is still low";
    control.pending = {true};
    Pump(sim, 400);
    EXPECT_EQ(2, control.opens);
    // Open again, in command state, with DTR high: it answers.
    ASSERT_EQ(3, write(control.dte, "AT\r", 3));
    Pump(sim, 100);
    EXPECT_NE(std::string::npos, ReadDte(control.dte).find("OK"));
  }
}

// ATH0 answers "OK" and then drops the carrier; the caller's hang-up drops it too.
TEST(ModemsimRealLine, HangupsCloseTheLine) {
  ScriptedControl control;
  ModemSimulator sim(control.Open(), ModemOptions());
  std::string events;
  sim.on_event = [&events](const std::string& e) { events += e + "|"; };
  // On hook long enough that a busy machine's slow pumping cannot reach its end early.
  sim.UseLineControl(&control, 1000);
  ASSERT_EQ(5, write(control.dte, "ATH0\r", 5));
  Pump(sim, 100);
  EXPECT_EQ("<- ATH0|-> OK|-- carrier dropped by ATH|", events);
  EXPECT_EQ(1, sim.carrier_drops());
  Pump(sim, 1300);
  EXPECT_EQ(2, control.opens);
  sim.GoOnline();
  sim.DropCarrier();
  EXPECT_EQ(2, sim.carrier_drops());
  EXPECT_FALSE(sim.online());
}

}  // namespace
