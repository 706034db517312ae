#include "admission/callback_list.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/failure_reason.h"
#include "settings/settings.h"
#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

namespace {

class CallBackListTest : public ::testing::Test {
 protected:
  // Looks login up in a list of the given content.
  int LookUp(const std::string& login, const std::string& content, std::string* number) {
    ResetSettings();
    InitDefaults();
    ClearFailureReason();
    SetSetting(g_settings.CALLBACK, dir.Write("callback.dat", content).c_str());
    SetSetting(g_settings.LoginName, login.c_str());
    return LookUpCallBack(number);
  }
  FakeLine line;
  TempDir dir;
};

}  // namespace

// Lines of the list for login name "bob": what each gives, and for a refused number the
// reason that the console and the log show. No refused line ever yields a number to dial.
TEST_F(CallBackListTest, GoodAndBadLines) {
  struct Row {
    const char* content;
    int result;
    const char* number;  // for kCallBackNumber
    const char* reason;  // for kCallBackUnusable: a part of the noted reason
  } rows[] = {
      {"bob 5550123\n", kCallBackNumber, "5550123", ""},
      {"bob   555-0123  \n", kCallBackNumber, "555-0123", ""},
      {"\tbob\t(030) 555 0123\r\n", kCallBackNumber, "(030) 555 0123", ""},
      {"bob T+49,,30W1234*#@!\n", kCallBackNumber, "T+49,,30W1234*#@!", ""},
      {"bob p9w5550123\n", kCallBackNumber, "p9w5550123", ""},
      {"; bob 5550000\nbob 5550123\n", kCallBackNumber, "5550123", ""},
      {"bobby 5550000\nbo 5550001\nBOB 5550002\n", kCallBackNone, "", ""},
      {"ann 5550000\n", kCallBackNone, "", ""},
      {"", kCallBackNone, "", ""},
      // The first line of the name wins, also when it is refused.
      {"bob 5550123\nbob 5559999\n", kCallBackNumber, "5550123", ""},
      {"bob 555;ATH\nbob 5550123\n", kCallBackUnusable, "", "\";\""},
      // Commands hidden in the number.
      {"bob 5550123;\n", kCallBackUnusable, "", "\";\""},
      {"bob 5550123 ; office\n", kCallBackUnusable, "", "\";\""},
      {"bob 555ATH0\n", kCallBackUnusable, "", "not dialled"},
      {"bob 555 S0=1\n", kCallBackUnusable, "", "not dialled"},
      {"bob 555L\n", kCallBackUnusable, "", "not dialled"},
      {"bob 555\x1b[2J\n", kCallBackUnusable, "", "control character"},
      {"bob 555\x7f\n", kCallBackUnusable, "", "control character"},
      {"bob 555\xc3\xa9\n", kCallBackUnusable, "", "not dialled"},
      // A CR inside a line is a blank to every file veldan reads: what follows it is checked
      // like the rest of the number.
      {"bob 555\rATZ\n", kCallBackUnusable, "", "not dialled"},
      {"bob 555\r+++\n", kCallBackNumber, "555 +++", ""},
      {"bob\n", kCallBackUnusable, "", "no number"},
      {"bob ---\n", kCallBackUnusable, "", "no digit"},
      {"bob 1234567890123456789012345678901234567890\n", kCallBackNumber,
       "1234567890123456789012345678901234567890", ""},
      {"bob 12345678901234567890123456789012345678901\n", kCallBackUnusable, "", "longer than 40"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    std::string number;
    EXPECT_EQ(row.result, LookUp("bob", row.content, &number));
    EXPECT_EQ(row.result == kCallBackNumber ? row.number : "", number);
    std::string reason = FailureReason();
    if (row.result == kCallBackUnusable) {
      EXPECT_NE(std::string::npos, reason.find(dir.Path("callback.dat") + ":")) << reason;
      EXPECT_NE(std::string::npos, reason.find("the call-back entry of bob is not used: ")) << reason;
      EXPECT_NE(std::string::npos, reason.find(row.reason)) << reason;
    } else {
      EXPECT_EQ("", reason);
    }
  }
}

// The reason names the refused line (empty lines count).
TEST_F(CallBackListTest, TheReasonNamesTheLine) {
  std::string number;
  EXPECT_EQ(kCallBackUnusable, LookUp("bob", "; list\nann 5550000\n\nbob 555;H\n", &number));
  EXPECT_EQ(dir.Path("callback.dat") + ":4: the call-back entry of bob is not used: the number holds \";\", which "
                                       "would return the modem to command state",
            std::string(FailureReason()));
}

// The list's own failures: as with the user list, a line too long fails every lookup, wherever
// it stands, and a list that cannot be opened says why.
TEST_F(CallBackListTest, ListFailures) {
  std::string number;
  EXPECT_EQ(-1, LookUp("bob", "bob 5550123\nann " + std::string(600, '1') + "\n", &number));
  EXPECT_EQ(dir.Path("callback.dat") + ":2: the line is longer than 509 characters", std::string(FailureReason()));
  ResetSettings();
  SetSetting(g_settings.CALLBACK, dir.Path("missing.dat").c_str());
  SetSetting(g_settings.LoginName, "bob");
  EXPECT_EQ(-1, LookUpCallBack(&number));
  EXPECT_EQ(dir.Path("missing.dat") + ": No such file or directory", std::string(FailureReason()));
  // Without CALLBACK nobody is called back.
  g_settings.CALLBACK.reset();
  EXPECT_EQ(kCallBackNone, LookUpCallBack(&number));
}

// Regardless of case only when asked (a caller the RADIUS server checked): the first line
// that matches so wins, and a name that only begins like another is no match.
TEST_F(CallBackListTest, AnyCase) {
  const std::string list = "; Bob\nBOBBY 111\nBob 222\nbob 333\n";
  struct Row {
    const char* login;
    bool any_case;
    int result;
    const char* number;
  } rows[] = {
      {"bob", false, kCallBackNumber, "333"}, {"BOB", false, kCallBackNone, ""},
      {"bob", true, kCallBackNumber, "222"},  {"bOB", true, kCallBackNumber, "222"},
      {"bo", true, kCallBackNone, ""},        {"bobby", true, kCallBackNumber, "111"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.login) + (row.any_case ? " any case" : ""));
    std::string number;
    LookUp(row.login, list, &number);
    EXPECT_EQ(row.result, LookUpCallBack(&number, row.any_case));
    EXPECT_EQ(row.number, number);
  }
}

// The check itself, for numbers that no line of a file can hold.
TEST(DialNumberProblem, RefusesLineEnds) {
  for (const char* number : {"555\r", "555\nATH", "\r\n"}) {
    SCOPED_TRACE(number);
    EXPECT_NE(nullptr, DialNumberProblem(number));
  }
  EXPECT_EQ(nullptr, DialNumberProblem("555"));
}
