// Every platform call of a whole call made to fail in turn, once (a sleep "fails" when a stop
// signal cuts it short): the run must still end
// with an exit code of the table, close the port, and keep the events it logged before the
// fault. Under the sanitizer build, LeakSanitizer checks that nothing leaks on any path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "main/call_sequence.h"
#include "serial/port_lock.h"
#include "settings/settings.h"
#include "tests/support/call_fixture.h"

namespace {

const char* CallName(Call c) {
  static const char* kNames[] = {"OpenFile",   "ReadFile",   "CloseFile",   "OpenDevice", "CloseDevice",
                                 "DeviceRead", "DeviceWrite", "ModemLines", "SetDtr",     "FlushInput",
                                 "FlushOutput", "Sleep",     "RunCommand",  "DeviceUsable", "WatchCarrier",
                                 "CreateFile", "WriteFile",  "LinkFile",    "RenameFile", "RemoveFile",
                                 "ResolvePath", "SetLine",
                                 "RunHelper",   "AppendFile"};
  static_assert(std::size(kNames) == static_cast<size_t>(Call::Count));
  return kNames[static_cast<int>(c)];
}

// Events of a run that went well; a failure adds its own texts.
const char* const kNormalEvents[] = {"VELDAN STARTED.", "RING.",           "LOGIN.",          "PASSWORD.",
                                     "STARTING PPP LINK.", "ENDED PPP LINK.", "VELDAN ENDED."};

bool IsNormal(const std::string& e) {
  return std::find(std::begin(kNormalEvents), std::end(kNormalEvents), e) != std::end(kNormalEvents);
}

std::vector<std::string> Split(const std::string& events) {
  std::vector<std::string> out;
  std::istringstream in(events);
  for (std::string e; std::getline(in, e, '|');) out.push_back(e);
  return out;
}

class FaultInjectionTest : public CallFixture {
 protected:
  // ann, listed with a password, gets the PPP program: every step of a whole call.
  void WholeCall(FakeLine& l) {
    std::remove(dir.Path("events.log").c_str());
    Configure();
    SetSetting(g_settings.LOCK, dir.path().c_str());  // the lock file's calls are part of the run
    SetSetting(g_settings.HELO, dir.Write("welcome.txt", "Welcome\r\n").c_str());
    SetSetting(g_settings.PPP, "ppp %L");
    l.ModemInit().ModemRingAndConnect().On("Login: ", "ann\r").On("Password: ", "pw\r").ModemAttention();
  }
};

}  // namespace

TEST_F(FaultInjectionTest, TheCleanRunReachesEveryStep) {
  WholeCall(line);
  ASSERT_EQ(0, RunCall());
  EXPECT_EQ("BRLPIJE", Letters());
}

// Each row: the n-th use of a call fails. The rows name the step it hits.
TEST_F(FaultInjectionTest, NamedFaults) {
  struct Row {
    const char* name;
    Call call;
    int n;
    int code;
    std::string letters;
  } rows[] = {
      {"the port does not open", Call::OpenDevice, 1, 13, "BX"},
      {"the lock file cannot be made", Call::CreateFile, 1, 13, "BX"},
      {"the lock file cannot be written", Call::WriteFile, 1, 13, "BX"},
      {"the lock cannot be linked into place", Call::LinkFile, 1, 13, "BX"},
      {"the port's real name unknown: the lock bears the name as written", Call::ResolvePath, 1, 0, "BRLPIJE"},
      {"ATZ cannot be written", Call::DeviceWrite, 1, 14, "BX"},
      {"the modem's first byte cannot be read", Call::DeviceRead, 1, 14, "BX"},
      {"a read fails while waiting for a ring", Call::DeviceRead, 11, 25, "BX"},
      {"the log does not open: the call goes on unlogged", Call::AppendFile, 1, 0, ""},
      {"ATA cannot be written", Call::DeviceWrite, 3, 15, "BRNX"},
      {"no carrier after CONNECT", Call::ModemLines, 1, 15, "BRNX"},
      {"the welcome text does not open", Call::OpenFile, 1, 16, "BRX"},
      {"the welcome text cannot be read", Call::ReadFile, 1, 16, "BRX"},
      {"the user list does not open", Call::OpenFile, 2, 18, "BRLX"},
      {"the user list does not close", Call::CloseFile, 3, 18, "BRLX"},
      {"the PPP program does not start", Call::RunCommand, 1, 20, "BRLPIX"},
      {"the hung-up port does not close: ignored", Call::CloseDevice, 1, 0, "BRLPIJE"},
      {"the port does not close", Call::CloseDevice, 2, 23, "BRLPIJX"},
      {"DTR cannot be set: ignored", Call::SetDtr, 1, 0, "BRLPIJE"},
      {"a stop signal during the DTR pulse", Call::Sleep, 1, kStoppedExitCode, "BX"},
      {"a stop signal during the pause after CONNECT", Call::Sleep, 2, kStoppedExitCode, "BRX"},
      {"the input queue not discarded: ignored", Call::FlushInput, 1, 0, "BRLPIJE"},
      {"the output queue not discarded: ignored", Call::FlushOutput, 1, 0, "BRLPIJE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine l;
    WholeCall(l);
    l.FailCall(row.call, row.n);
    EXPECT_EQ(row.code, RunCall());
    EXPECT_EQ(row.letters, Letters());
    EXPECT_FALSE(l.device_open);
  }
}

// Every call, every n the whole call reaches.
TEST_F(FaultInjectionTest, EveryCallFailingAtEveryUse) {
  std::array<int, static_cast<size_t>(Call::Count)> reached{};
  {
    FakeLine clean;
    WholeCall(clean);
    ASSERT_EQ(0, RunCall());
    for (int c = 0; c < static_cast<int>(Call::Count); ++c) reached[static_cast<size_t>(c)] = clean.Calls(Call(c));
  }
  const std::vector<std::string> baseline = Split(Events());
  static const int kCodes[] = {0, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, kStoppedExitCode, 25};
  int faults = 0;
  for (int c = 0; c < static_cast<int>(Call::Count); ++c) {
    for (int n = 1; n <= reached[static_cast<size_t>(c)]; ++n) {
      SCOPED_TRACE(std::string(CallName(Call(c))) + " #" + std::to_string(n));
      FakeLine l;
      WholeCall(l);
      l.FailCall(Call(c), n);
      int code = RunCall();
      ++faults;
      EXPECT_NE(std::end(kCodes), std::find(std::begin(kCodes), std::end(kCodes), code)) << code;
      if (Call(c) == Call::AppendFile) {  // no log at all: said, and the call goes on
        EXPECT_EQ(0, code);
        EXPECT_EQ("", Events());
        continue;
      }
      std::vector<std::string> events = Split(Events());
      // The events before the fault are all there, in order: the normal ones form a prefix
      // of the clean run's.
      std::vector<std::string> normal;
      std::copy_if(events.begin(), events.end(), std::back_inserter(normal), IsNormal);
      ASSERT_LE(normal.size(), baseline.size());
      EXPECT_TRUE(std::equal(normal.begin(), normal.end(), baseline.begin())) << Events();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ("VELDAN STARTED.", events.front());
      if (code == 0) {
        // Served, or the hang-up stayed unconfirmed (the port then left to the end of the
        // process). A failed wait for a ring is no "no caller" (25).
        bool uncertain = events.back() == "UNCERTAIN HANGUP!";
        EXPECT_TRUE(events.back() == "VELDAN ENDED." || uncertain) << Events();
        EXPECT_EQ(uncertain, l.device_open);
      } else {
        EXPECT_FALSE(IsNormal(events.back())) << Events();  // the failure is logged last
        EXPECT_FALSE(l.device_open);
      }
      // As at the end of main(): no lock file stays behind, unless removing it failed or the
      // last look at it (is it still ours?) did.
      UnlockPort();
      bool last_look = (Call(c) == Call::OpenFile || Call(c) == Call::ReadFile) && n == reached[static_cast<size_t>(c)];
      if (Call(c) != Call::RemoveFile && !last_look) {
        EXPECT_EQ("<missing>", dir.Read("LCK..ttyS0"));
        EXPECT_EQ("<missing>", dir.Read("LTMP." + std::to_string(getpid())));
      }
      std::remove(dir.Path("LCK..ttyS0").c_str());
      std::remove(dir.Path("LTMP." + std::to_string(getpid())).c_str());
    }
  }
  std::printf("[ faults  ] %d single faults injected over a whole call\n", faults);
}

TEST_F(FaultInjectionTest, ALogOnAFullDiskDoesNotStopTheCall) {
  WholeCall(line);
  SetSetting(g_settings.FILE, "/dev/full");
  EXPECT_EQ(0, RunCall());
  EXPECT_FALSE(line.device_open);
}
