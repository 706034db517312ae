#include "admission/user_list.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/failure_reason.h"
#include "settings/settings.h"
#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

namespace {

class UserListTest : public ::testing::Test {
 protected:
  // Looks login up in a list of the given content, with HOST and USER preset to "h0" / "u0".
  int LookUp(const std::string& login, const std::string& content) {
    ResetSettings();
    InitDefaults();
    SetSetting(g_settings.HOST, "h0");
    SetSetting(g_settings.USER, "u0");
    SetSetting(g_settings.LIST, dir.Write("users.dat", content).c_str());
    SetSetting(g_settings.LoginName, login.c_str());
    return LookUpUser();
  }
  static std::string Value(const SettingString& s) { return s ? *s : "<none>"; }
  FakeLine line;
  TempDir dir;
};

}  // namespace

// The worked lines, login name "bob". "h0" and "u0" mean unchanged.
TEST_F(UserListTest, WorkedLines) {
  struct Row {
    const char* line;
    bool matches;
    const char* password;
    const char* host;
    const char* user;
  } rows[] = {
      {"bob", true, "<none>", "h0", "u0"},
      {"bob,abc", true, "abc", "h0", "u0"},
      {"bob,abc 10.1.2.3:10.1.2.4", true, "abc", "10.1.2.3", "10.1.2.4"},
      {"bob,abc10.1.2.3:10.1.2.4", true, "abc10.1.2.3", "10.1.2.3", "10.1.2.4"},
      {"bob,abc 10.1.2.3 :10.1.2.4", true, "abc 10.1.2.3", "h0", "10.1.2.4"},
      {"bob,abc 10.1.2.3: 10.1.2.4", true, "abc", "10.1.2.3", "u0"},
      {"bob, 10.1.2.3:10.1.2.4", true, "<none>", "10.1.2.3", "10.1.2.4"},
      {"bob , 10.1.2.3:10.1.2.4", false, "", "", ""},
      {"bob ,10.1.2.3:10.1.2.4", false, "", "", ""},
      {"bob10.1.2.3:10.1.2.4", false, "", "", ""},
      {"bob , abc", true, "abc", "h0", "u0"},
      {"bob,10.1.2.3:10.1.2.4", true, "<none>", "10.1.2.3", "10.1.2.4"},
      {"bob,123:10.1.2.4", true, "<none>", "123", "10.1.2.4"},
      {"bob,123 :10.1.2.4", true, "123", "h0", "10.1.2.4"},
      {"bob 10.1.2.3:10.1.2.4", true, "<none>", "10.1.2.3", "10.1.2.4"},
      {"bob:10.1.2.4 ppp", true, "<none>", "h0", "10.1.2.4"},
      {"bob:x10.1.2.4", true, "<none>", "h0", "u0"},
      {"bob:10.1.2.4x", true, "<none>", "h0", "10.1.2.4"},
      {"bob:10.1.2.4:10.9.9.9", true, "<none>", "h0", "10.1.2.4"},
      {"bob;a comment", true, "<none>", "h0", "u0"},
      {"bob ;a comment", false, "", "", ""},
      {"Bob", false, "", "", ""},
      {"bob, ;a comment", true, "<none>", "h0", "u0"},
      {":10.1.2.4", false, "", "", ""},
      {"  bob,  pass  word   ", true, "pass word", "h0", "u0"},  // folded before parsing
      {"bob,a,b:c", true, "a,b", "h0", "u0"},
      {"bob,  \t ", true, "<none>", "h0", "u0"},  // a blank password is none
      // Hashed fields are taken whole; without a blank the tail of digits and dots also
      // becomes the host address.
      {"bob,{CRYPT}$6$ab$Xy.9 10.1.2.3:10.1.2.4", true, "{CRYPT}$6$ab$Xy.9", "10.1.2.3", "10.1.2.4"},
      {"bob,{CRYPT}$6$ab$Xy.9:10.1.2.4", true, "{CRYPT}$6$ab$Xy.9", ".9", "10.1.2.4"},
      {"bob,{CRYPT}", true, "{CRYPT}", "h0", "u0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    ASSERT_EQ(0, LookUp("bob", std::string(row.line) + "\n"));
    EXPECT_EQ(row.matches ? 1 : 0, g_settings.UserListed);
    if (!row.matches) {
      EXPECT_EQ("<none>", Value(g_settings.UserPassword));
      EXPECT_EQ("h0", Value(g_settings.HOST));
      EXPECT_EQ("u0", Value(g_settings.USER));
      continue;
    }
    EXPECT_EQ(row.password, Value(g_settings.UserPassword));
    EXPECT_EQ(row.host, Value(g_settings.HOST));
    EXPECT_EQ(row.user, Value(g_settings.USER));
  }
}

TEST_F(UserListTest, TheLinesFirstByteIsNeverTheHostAddress) {
  ASSERT_EQ(0, LookUp("123", "123:10.1.2.4\n"));
  EXPECT_EQ(1, g_settings.UserListed);
  EXPECT_EQ("23", Value(g_settings.HOST));
  EXPECT_EQ("10.1.2.4", Value(g_settings.USER));
}

TEST_F(UserListTest, WhichLineWins) {
  ASSERT_EQ(0, LookUp("bob", "; users\n\nalice,x\nbob,first\nbob,second\n"));
  EXPECT_EQ("first", Value(g_settings.UserPassword));
  ASSERT_EQ(0, LookUp("bob  smith", "bob  smith\n"));  // the file's blanks are folded
  EXPECT_EQ(0, g_settings.UserListed);
  ASSERT_EQ(0, LookUp("carol", "alice\nbob\n"));
  EXPECT_EQ(0, g_settings.UserListed);
  EXPECT_EQ("h0", Value(g_settings.HOST));
  ASSERT_EQ(0, LookUp("bob", std::string(509, 'x') + "\nbob\n"));
  EXPECT_EQ(1, g_settings.UserListed);
}

TEST_F(UserListTest, Failures) {
  EXPECT_EQ(-1, LookUp("bob", std::string(510, 'x') + "\nbob\n"));  // before the caller's line
  EXPECT_EQ(-1, LookUp("carol", "bob\n" + std::string(600, 'x')));
  ResetSettings();
  SetSetting(g_settings.LoginName, "bob");
  EXPECT_EQ(-1, LookUpUser());  // LIST absent
  SetSetting(g_settings.LIST, dir.Path("missing").c_str());
  EXPECT_EQ(-1, LookUpUser());
  g_settings.LoginName.reset();
  EXPECT_EQ(-1, LookUpUser());
  line.FailCall(Call::CloseFile, line.Calls(Call::CloseFile) + 1);
  EXPECT_EQ(-1, LookUp("bob", "bob\n"));
  line.FailCall(Call::ReadFile, line.Calls(Call::ReadFile) + 1);
  EXPECT_EQ(-1, LookUp("bob", "bob\n"));
}

// A line too long fails every lookup alike, for the names before it too, and the reason names
// the file and the line.
TEST_F(UserListTest, ALineTooLongFailsEveryNameWithItsLineNumber) {
  const std::string list = "; users\nbob\ndan\n" + std::string(510, 'x') + "\nann\n";
  for (const char* name : {"bob", "ann", "carol"}) {
    SCOPED_TRACE(name);
    ClearFailureReason();
    EXPECT_EQ(-1, LookUp(name, list));
    EXPECT_EQ(dir.Path("users.dat") + ":4: the line is longer than 509 characters", FailureReason());
  }
}

// What a failure says: the file and errno's text.
TEST_F(UserListTest, FailuresSayWhy) {
  ClearFailureReason();
  SetSetting(g_settings.LoginName, "bob");
  SetSetting(g_settings.LIST, dir.Path("missing").c_str());
  EXPECT_EQ(-1, LookUpUser());
  EXPECT_EQ(dir.Path("missing") + ": No such file or directory", FailureReason());
  line.FailCall(Call::ReadFile, line.Calls(Call::ReadFile) + 1, EACCES);
  EXPECT_EQ(-1, LookUp("bob", "bob\n"));
  EXPECT_EQ(dir.Path("users.dat") + ": Permission denied", FailureReason());
  mkdir(dir.Path("folder").c_str(), 0755);
  SetSetting(g_settings.LIST, dir.Path("folder").c_str());
  EXPECT_EQ(-1, LookUpUser());
  EXPECT_EQ(dir.Path("folder") + ": Is a directory", FailureReason());
}

TEST_F(UserListTest, ListNamedWithTheLoginName) {
  dir.Write("bob.list", "bob,pw\n");
  ResetSettings();
  SetSetting(g_settings.LIST, (dir.path() + "/%L.list").c_str());
  SetSetting(g_settings.LoginName, "bob");
  ASSERT_EQ(0, LookUpUser());
  EXPECT_EQ("pw", Value(g_settings.UserPassword));
  SetSetting(g_settings.LoginName, "../bob");
  EXPECT_EQ(-1, LookUpUser());
}

// Lists a person edits by hand.
TEST_F(UserListTest, HandEditedLists) {
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 131) % 256);
  struct Row {
    const char* name;
    std::string content;
    int result;
    int listed;
  } rows[] = {
      {"empty", "", 0, 0},
      {"no final newline", "alice\nbob", 0, 1},
      {"CR-only line ends: one line", "alice\rbob\r", 0, 0},
      {"NUL cuts a line", std::string("bob\0x\n", 6), 0, 1},
      {"binary with short lines", binary, 0, 0},
      {"an over-long line", std::string(600, 'x'), -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.result, LookUp("bob", row.content));
    EXPECT_EQ(row.listed, g_settings.UserListed);
  }
  // Endless (a device that never ends) and unreadable (a directory).
  for (const char* path : {"/dev/zero", "/"}) {
    SCOPED_TRACE(path);
    ResetSettings();
    SetSetting(g_settings.LoginName, "bob");
    SetSetting(g_settings.LIST, path);
    EXPECT_EQ(-1, LookUpUser());
  }
}
