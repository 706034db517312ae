// Failed logins over whole runs: what each leaves in btmp and the journal, and the lockout
// that they build up across runs (each run is a process of its own, so a fresh FakeLine and
// settings read again, with only the state folder kept, is a restart).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admission/lockout_state.h"
#include "main/call_sequence.h"
#include "platform/journal.h"
#include "platform/login_records.h"
#include "settings/settings.h"
#include "tests/support/call_fixture.h"
#include "tests/support/datagram_sink.h"

namespace {

constexpr char kNumber[] = "5551234";
constexpr long long kWindowS = 900;

class LockoutPhaseTest : public CallFixture {
 protected:
  LockoutPhaseTest() {
    setenv("VELDAN_STATE_DIR", dir.Path("state").c_str(), 1);
    Setup(line);
  }
  ~LockoutPhaseTest() override { unsetenv("VELDAN_STATE_DIR"); }

  // The settings of every run: three failures within 900 s lock. With rings, the call comes
  // from kNumber; without, the caller is on line already (-o).
  void Setup(FakeLine& l, bool rings = true) {
    std::remove(dir.Path("events.log").c_str());
    Configure();
    g_settings.LOCKOUT = 3;
    g_settings.LockoutSeconds = kWindowS;
    g_settings.RING = 2;
    SetSetting(g_settings.PPP, "ppp %L");
    if (!rings) {
      g_settings.CallerOnLine = 1;
      SetSetting(g_settings.CallerSpeed, "33600");
      return;
    }
    l.ModemInit();
    l.Then("\r\nRING\r\n", 2000).Then(std::string("\r\nNMBR = ") + kNumber + "\r\n", 2500).Then("\r\nRING\r\n", 2000);
  }

  // A run in which the caller from kNumber types name and password, at at_ms on the clock.
  // Returns the exit code; the run's line stays in last.
  int Call(const std::string& name, const std::string& password, long long at_ms) {
    last.reset();  // the old line steps down before the new one takes its place
    last = std::make_unique<FakeLine>();
    last->now_ms = at_ms;
    Setup(*last);
    last->On("ATA\r", "ATA\r\r\nCONNECT 33600\r\n", 500).On("Login: ", name + "\r");
    last->On("Password: ", password + "\r");
    if (password == "pw") {
      last->ModemAttention();
    } else {
      last->ModemHangup();
    }
    return RunCall();
  }

  // A run whose call rings out unless it is answered.
  int Ring(long long at_ms) {
    last.reset();  // the old line steps down before the new one takes its place
    last = std::make_unique<FakeLine>();
    last->now_ms = at_ms;
    Setup(*last);
    last->On("ATA\r", "ATA\r\r\nCONNECT 33600\r\n", 500).On("Login: ", "bob\r").ModemAttention();
    return RunCall();
  }

  int Failures(LockoutKind kind, const std::string& key) { return LockoutFailuresInFile(dir.Path("state"), kind, key); }

  std::unique_ptr<FakeLine> last;
  long long t0 = 1'700'000'000'000LL;
};

}  // namespace

// Three wrong passwords from one number: its next call rings out unanswered, with the
// events of a number on the deny list; once the window has passed its failures, it is
// answered again. A later successful login does not clear the number.
TEST_F(LockoutPhaseTest, ANumberIsRefusedAsADeniedOneUntilItsWindowEnds) {
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(19, Call("ann", "guess", t0 + i * 300'000)) << last->console;
    EXPECT_EQ("BRLSQX", Letters());
  }
  EXPECT_EQ(3, Failures(LockoutKind::Number, kNumber));
  EXPECT_EQ(3, Failures(LockoutKind::Name, "ann"));

  // What a denied number's call does, for comparison.
  last.reset();
  last = std::make_unique<FakeLine>();
  last->now_ms = t0;
  Setup(*last);
  SetSetting(g_settings.DENY, dir.Write("deny", std::string(kNumber) + "\n").c_str());
  ASSERT_EQ(0, RunCall());
  std::string denied_events = Events();
  std::string denied_written = last->written;

  EXPECT_EQ(0, Ring(t0 + 3 * 300'000));
  EXPECT_EQ(denied_events, Events());
  EXPECT_EQ("VELDAN STARTED.|RING.|VELDAN ENDING, CALL REFUSED.", Events());
  EXPECT_EQ(denied_written, last->written);  // no ATA, no hang-up
  EXPECT_NE(std::string::npos, last->console.find("\r\nVELDAN: 5551234 is locked out after failed logins.\r\n"));
  EXPECT_NE(std::string::npos, last->console.find("\r\nVELDAN: Refusing the call from 5551234.\r\n"));

  // Once the first failure is 900 s old, two remain, under three. The check comes some
  // seconds into the run (the DTR pulse, the rings).
  std::vector<LockoutEntry> entries;
  std::string why;
  ASSERT_TRUE(ParseLockoutState(dir.Read("state/lockout"), &entries, &why));
  ASSERT_FALSE(entries.empty());
  long long after = (entries[0].at + kWindowS) * 1000 - 5000;
  EXPECT_EQ(0, Ring(after));
  EXPECT_EQ("BRLPIJE", Letters());

  // A good login in between leaves the number's failures as they are.
  EXPECT_EQ(0, Call("ann", "pw", after + 10'000));
  EXPECT_EQ(2, Failures(LockoutKind::Number, kNumber));
  EXPECT_EQ(19, Call("ann", "guess", after + 20'000));
  EXPECT_EQ(0, Ring(after + 30'000));
  EXPECT_EQ("BRE", Letters());
}

// A locked-out name is asked for its password and refused whatever it is, exactly as a
// wrong password is: the same bytes to the caller, the same steps on the line, the same
// exit code. The log tells the operator which it was.
TEST_F(LockoutPhaseTest, ALockedNameIsRefusedAsAWrongPasswordIs) {
  // The name fails from three numbers, none of which fails three times itself.
  for (int i = 0; i < 3; ++i) {
    last.reset();  // the old line steps down before the new one takes its place
    last = std::make_unique<FakeLine>();
    last->now_ms = t0 + i * 1000;
    Setup(*last, false);
    SetSetting(g_settings.CallerNumber, std::to_string(1000 + i).c_str());
    last->On("Login: ", "ann\r").On("Password: ", "xx\r").ModemHangup();
    ASSERT_EQ(19, RunCall());
  }
  EXPECT_EQ(3, Failures(LockoutKind::Name, "ann"));

  struct Run {
    int code;
    std::string letters, written;
    std::vector<std::string> actions;
  };
  auto run = [&](const char* name, const char* password) {
    last.reset();  // the old line steps down before the new one takes its place
    last = std::make_unique<FakeLine>();
    last->now_ms = t0 + 10'000;
    Setup(*last, false);
    SetSetting(g_settings.LIST, dir.Write("users.dat", "ann,pw 10.0.0.1:10.0.0.2\neve,ev\n").c_str());
    last->On("Login: ", std::string(name) + "\r").On("Password: ", std::string(password) + "\r").ModemHangup();
    Run r{RunCall(), Letters(), last->written, last->actions};
    return r;
  };
  Run wrong = run("eve", "xx");      // eve is not locked: a wrong password
  Run locked = run("ann", "pw");     // ann's right password, refused
  EXPECT_EQ(19, locked.code);
  EXPECT_EQ(wrong.code, locked.code);
  EXPECT_EQ(wrong.letters, locked.letters);
  EXPECT_EQ("BLSQX", locked.letters);
  EXPECT_NE(std::string::npos, Events().find("SECURITY EVENT, LOGIN NAME LOCKED OUT!"));
  // The names differ by their echo only.
  std::string expected = wrong.written;
  expected.replace(expected.find("eve"), 3, "ann");
  EXPECT_EQ(expected, locked.written);
  EXPECT_NE(std::string::npos, locked.written.find("Password: .."));
  EXPECT_EQ(wrong.actions, locked.actions);
  EXPECT_TRUE(last->commands.empty());
  // The refusals of a locked name do not lengthen its lock.
  EXPECT_EQ(3, Failures(LockoutKind::Name, "ann"));
}
