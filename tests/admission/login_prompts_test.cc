/*
 * Plays a caller's answers to the login and password prompts on a fake line, and checks the
 * results, the text sent back and the security events logged. GetLoginCode leaves the name in
 * g_settings.LoginName; CheckPassword compares what is typed with g_settings.UserPassword, which
 * the tests set directly. The fixture opens the port and the log before each test. A test that
 * puts a fresh FakeLine in place for each row must open the port again before it prompts.
 * SecretsEqual is checked alone, without a line.
 */
#include "admission/login_prompts.h"

#include <gtest/gtest.h>

#include "log/event_log.h"
#include "serial/serial_port.h"
#include "settings/settings.h"
#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

namespace {

class LoginPromptsTest : public ::testing::Test {
 protected:
  void SetUp() override { Prepare(); }
  // The port and a log of S events; again after installing a fresh FakeLine.
  void Prepare() {
    // A failed ASSERT leaves only this function, so a test that calls Prepare itself still runs
    // on.
    ASSERT_EQ(0, OpenComPort());
    SetSetting(g_settings.FILE, dir.Path("log").c_str());
    SetSetting(g_settings.INCL, "S");
    SetSetting(g_settings.LOGS, "%E");
    OpenLog();
  }
  // A log not yet written counts as empty: the 9 characters of "<missing>" would otherwise make
  // PasswordResults cut 9 characters off the first event.
  std::string Log() { return dir.Read("log") == "<missing>" ? "" : dir.Read("log"); }
  FakeLine line;
  TempDir dir;
};

}  // namespace

TEST_F(LoginPromptsTest, FiveBlankAnswersThenAName) {
  // Blanks with a tab and a bare return take turns, and both count as blank answers. Five are
  // forgiven; the sixth would end the login.
  for (int i = 0; i < 5; ++i) line.On("Login: ", i % 2 ? "\r" : "  \t\r");
  line.On("Login: ", "bob\r");
  ASSERT_EQ(0, GetLoginCode());
  EXPECT_EQ("bob", *g_settings.LoginName);
  EXPECT_EQ("VELDAN:GetLoginCode!\r\n", line.console);
}

TEST_F(LoginPromptsTest, SixBlankAnswersFail) {
  for (int i = 0; i < 6; ++i) line.On("Login: ", "\r");
  EXPECT_EQ(-1, GetLoginCode());
  EXPECT_FALSE(g_settings.LoginName.has_value());
  std::string six;
  for (int i = 0; i < 6; ++i) six += "\r\nLogin: ";
  // Six prompts and nothing else: no seventh prompt, and no echo of the returns.
  EXPECT_EQ(six, line.written);
}

TEST_F(LoginPromptsTest, TheNameIsTakenAsTyped) {
  struct Row {
    std::string keys;
    std::string name;
  } rows[] = {{"  bob\r", "bob"}, {"bob \r", "bob "}, {"b\bBob\r", "Bob"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    FakeLine fresh;
    ASSERT_EQ(0, OpenComPort());
    fresh.On("Login: ", row.keys);
    ASSERT_EQ(0, GetLoginCode());
    EXPECT_EQ(row.name, *g_settings.LoginName);
  }
}

TEST_F(LoginPromptsTest, SilenceEndsAtTheFirstPrompt) {
  g_settings.LTIM = 20;
  EXPECT_EQ(-1, GetLoginCode());
  EXPECT_EQ("\r\nLogin: ", line.written);
  // The fake clock starts at 1000000000000 ms, so the 20 seconds of LTIM may run over by one at
  // most. Silence is not a blank answer: asking six times would take 120 seconds.
  EXPECT_LE(line.now_ms - 1'000'000'000'000LL, 21'000);
}

TEST_F(LoginPromptsTest, PasswordResults) {
  struct Row {
    const char* name;
    std::string keys;  // empty: the carrier drops instead
    int result;
    bool security_event;
  } rows[] = {
      {"right", "s3cret\r", 0, false},
      {"leading blanks dropped", "  s3cret\r", 0, false},
      {"trailing blank kept", "s3cret \r", -2, true},
      {"one letter's case", "S3cret\r", -2, true},
      {"prefix", "s3cre\r", -2, true},
      {"longer", "s3crets\r", -2, true},
      {"carrier lost", "", -1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    Prepare();
    SetSetting(g_settings.UserPassword, "s3cret");
    if (row.keys.empty()) {
      fresh.DropCarrierOn("Password: ", 500);
    } else {
      fresh.On("Password: ", row.keys);
    }
    // The rows share one log file, so only what is added after this point belongs to the row.
    std::string before = Log();
    EXPECT_EQ(row.result, CheckPassword());
    EXPECT_EQ(row.security_event ? "SECURITY EVENT, WRONG PASSWORD!\r\n" : "", Log().substr(before.size()));
    // Only dots ever go back to the caller.
    std::string echo = fresh.written.substr(std::string("\r\nPassword: ").size());
    EXPECT_EQ(std::string::npos, echo.find_first_not_of('.'));
  }
}

// A field that is no hash admits nobody, not even a blank answer to an empty one, and leaves a
// note on the console. A wrong password against a good hash gives the same -2 but no note.
TEST_F(LoginPromptsTest, HashedEntryIsCheckedWithLibcrypt) {
  // "{CRYPT}" and a yescrypt hash of "s3cret", then an entry whose field is no hash.
  struct Row {
    const char* stored;
    std::string keys;
    int result;
    bool unusable_note;
  } rows[] = {
      {"{CRYPT}$y$j9T$pUfq.3s.TGDIv6TZ5LHSq/$fNDnXXd18g90FR0AQWa4iwUZm.o.HJB1XgikCmByTM7", "s3cret\r", 0, false},
      {"{CRYPT}$y$j9T$pUfq.3s.TGDIv6TZ5LHSq/$fNDnXXd18g90FR0AQWa4iwUZm.o.HJB1XgikCmByTM7", "S3cret\r", -2, false},
      {"{CRYPT}$y$j9T$pUfq.3s.TGDIv6TZ5LHSq/$fNDnXXd18g90FR0AQWa4iwUZm.o.HJB1XgikCmByTM7",
       "$y$j9T$pUfq.3s.TGDIv6TZ5LHSq/$fNDnXXd18g90FR0AQWa4iwUZm.o.HJB1XgikCmByTM7\r", -1, false},
      {"{CRYPT}", "\r", -2, true},
      {"{CRYPT}", "x\r", -2, true},
      {"{CRYPT}s3cret", "s3cret\r", -2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.stored) + " / " + row.keys);
    FakeLine fresh;
    Prepare();
    SetSetting(g_settings.UserPassword, row.stored);
    fresh.On("Password: ", row.keys);
    EXPECT_EQ(row.result, CheckPassword());
    EXPECT_EQ(row.unusable_note, fresh.console.find("Not a usable {CRYPT} hash") != std::string::npos) << fresh.console;
  }
}

TEST_F(LoginPromptsTest, NoPasswordNoPrompt) {
  EXPECT_EQ(0, CheckPassword());
  EXPECT_EQ("", line.written);
}

// All 81 pairs are compared, among them prefixes, a change of case and bytes above 0x7f.
TEST(SecretsEqual, SameResultAsAByteComparison) {
  const char* texts[] = {"", "a", "ab", "abc", "abd", "Abc", "abc ", "\xff", "\xfe"};
  for (const char* a : texts) {
    for (const char* b : texts) {
      EXPECT_EQ(std::string(a) == b ? 1 : 0, SecretsEqual(a, b)) << a << " / " << b;
    }
  }
}
