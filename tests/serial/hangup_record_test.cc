#include "serial/hangup_record.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "serial/modem_dialog.h"
#include "serial/serial_port.h"
#include "settings/settings.h"
#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

namespace {

// A line whose port is a link in a temporary folder ("modem" to "ttyA"), with the hang-up
// records kept there too.
class HangupRecordTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir.Write("ttyA", "");
    dir.Write("ttyB", "");
    ASSERT_EQ(0, symlink("ttyA", dir.Path("modem").c_str()));
    setenv("VELDAN_RUN_DIR", dir.Path("run").c_str(), 1);
    SetSetting(g_settings.PORT, dir.Path("modem").c_str());
    ASSERT_EQ(0, OpenComPort());
  }
  void TearDown() override { setenv("VELDAN_RUN_DIR", "", 1); }
  // ttyA's path, resolved, and the name of its record in the folder.
  std::string Device() {
    char resolved[4096];
    EXPECT_NE(nullptr, realpath(dir.Path("ttyA").c_str(), resolved));
    return resolved;
  }
  std::string RecordName() {
    std::string name = Device().substr(1);
    std::replace(name.begin(), name.end(), '/', '_');
    return "run/" + name + ".hangup";
  }
  // Whether InitModem pulsed DTR.
  bool InitPulses() {
    line.actions.clear();
    line.ModemInit();
    EXPECT_EQ(0, InitModem());
    return std::find(line.actions.begin(), line.actions.end(), "dtr 0") != line.actions.end();
  }
  FakeLine line;
  TempDir dir;
};

}  // namespace

// The pulse is left out only after a confirmed hang-up of the same device, seconds ago; any
// doubt keeps it.
TEST_F(HangupRecordTest, TheStartPulseIsSkippedOnlyRightAfterAConfirmedHangupOfTheSameLine) {
  struct Row {
    const char* name;
    bool noted;                                       // the previous run confirmed a hang-up
    std::function<void(HangupRecordTest&)> between;   // what happens until the next run starts
    bool pulse;
  };
  const Row rows[] = {
      {"a confirmed hang-up 300 ms ago", true, [](HangupRecordTest& t) { t.line.now_ms += 300; }, false},
      {"just within the limit", true, [](HangupRecordTest& t) { t.line.now_ms += kHangupRecordFreshMs; }, false},
      {"no record: the hang-up was not confirmed", false, [](HangupRecordTest&) {}, true},
      {"too old", true, [](HangupRecordTest& t) { t.line.now_ms += kHangupRecordFreshMs + 1; }, true},
      {"from the future (another boot)", true, [](HangupRecordTest& t) { t.line.now_ms -= 1000; }, true},
      {"another device behind the same name", true,
       [](HangupRecordTest& t) {
         unlink(t.dir.Path("modem").c_str());
         ASSERT_EQ(0, symlink("ttyB", t.dir.Path("modem").c_str()));
       },
       true},
      {"the record names another device", true,
       [](HangupRecordTest& t) { t.dir.Write(t.RecordName(), std::to_string(t.line.now_ms) + " /dev/ttyS1\n"); },
       true},
      {"a garbled record", true, [](HangupRecordTest& t) { t.dir.Write(t.RecordName(), "x " + t.Device() + "\n"); },
       true},
      {"the record cannot be read", true,
       [](HangupRecordTest& t) { t.line.FailCall(Call::ReadFile, t.line.Calls(Call::ReadFile) + 1); }, true},
      {"the record cannot be removed", true,
       [](HangupRecordTest& t) { t.line.FailCall(Call::RemoveFile, t.line.Calls(Call::RemoveFile) + 1); }, true},
      {"the device cannot be resolved", true,
       [](HangupRecordTest& t) { t.line.FailCall(Call::ResolvePath, t.line.Calls(Call::ResolvePath) + 1); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.noted) NoteConfirmedHangup();
    row.between(*this);
    EXPECT_EQ(row.pulse, InitPulses());
    // Taken once: the run after that pulses again, whatever the record said.
    EXPECT_TRUE(InitPulses());
    unlink(dir.Path("modem").c_str());
    ASSERT_EQ(0, symlink("ttyA", dir.Path("modem").c_str()));
  }
}

TEST_F(HangupRecordTest, TheRecordHoldsTheTimeAndTheResolvedDevice) {
  NoteConfirmedHangup();
  EXPECT_EQ(std::to_string(line.now_ms) + " " + Device() + "\n", dir.Read(RecordName()));
  setenv("VELDAN_RUN_DIR", "", 1);  // none kept
  NoteConfirmedHangup();
  EXPECT_TRUE(InitPulses());
}
