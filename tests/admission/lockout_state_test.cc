#include "admission/lockout_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

namespace {

struct Adding {
  std::vector<LockoutEntry> added;
};

void Add(std::vector<LockoutEntry>* entries, void* context) {
  auto* a = static_cast<Adding*>(context);
  entries->insert(entries->end(), a->added.begin(), a->added.end());
}

void Nothing(std::vector<LockoutEntry>*, void*) {}

class LockoutStateTest : public ::testing::Test {
 protected:
  // Adds one failure of key at now with the window; returns ChangeLockoutState's result.
  int Fail(LockoutKind kind, const std::string& key, long long now, long long window = 900) {
    Adding adding{{{now, kind, key}}};
    return ChangeLockoutState(dir.path(), now, window, Add, &adding, &change);
  }
  int Count(LockoutKind kind, const std::string& key) { return LockoutFailuresInFile(dir.path(), kind, key); }

  FakeLine line;
  TempDir dir;
  LockoutChange change;
};

}  // namespace

// A crafted name cannot start a line or a field of its own, and every key comes back as it
// went in.
TEST_F(LockoutStateTest, KeysAreEscaped) {
  struct Row {
    std::string key, written;
  } rows[] = {
      {"", "-"},
      {"-", "%2D"},
      {"5551234", "5551234"},
      {"ann", "ann"},
      {"ann 1 L root", "ann%201%20L%20root"},
      {"x\n1 N 5551234", "x%0A1%20N%205551234"},
      {"%41", "%2541"},
      {"J\xc3\xbcrgen", "J%C3%BCrgen"},
      {"a.b_c+d@e#f*", "a.b_c+d@e#f*"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written);
    EXPECT_EQ(row.written, EscapeLockoutKey(row.key));
    std::string back;
    ASSERT_TRUE(UnescapeLockoutKey(row.written, &back));
    EXPECT_EQ(row.key, back);
  }
  std::string key;
  for (const char* bad : {"", "%", "%4", "%zz", "%41", "%0a", "a b", "a\tb"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(UnescapeLockoutKey(bad, &key));
  }
  // Through the file: the crafted name is one entry, and nothing else.
  ASSERT_EQ(0, Fail(LockoutKind::Name, "x\n1000 N 5551234", 1000));
  EXPECT_EQ(1, Count(LockoutKind::Name, "x\n1000 N 5551234"));
  EXPECT_EQ(0, Count(LockoutKind::Number, "5551234"));
}

// Anything but entries and comments is damage, with the line that shows it.
TEST_F(LockoutStateTest, WhatIsDamage) {
  struct Row {
    std::string text;
    bool ok;
    std::string why;
  } rows[] = {
      {"", true, ""},
      {"# a comment\n\n100 N 5551234\n200 L ann\n", true, ""},
      {"100 N 5551234", false, "the last line is cut short"},
      {"100 X 5551234\n", false, "line 1 is not an entry"},
      {"# ok\n100 N 555 1234\n", false, "line 2 is not an entry"},
      {"100  N 5551234\n", false, "line 1 is not an entry"},
      {"-100 N 5551234\n", false, "line 1 is not an entry"},
      {"100 N\n", false, "line 1 is not an entry"},
      {"100 N \n", false, "line 1 is not an entry"},
      {"1000000000000000000 N 5\n", false, "line 1 is not an entry"},
      {std::string("100 L a\0b\n", 10), false, "line 1 is not an entry"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::vector<LockoutEntry> entries;
    std::string why;
    EXPECT_EQ(row.ok, ParseLockoutState(row.text, &entries, &why));
    EXPECT_EQ(row.why, why);
  }
}

// Old entries go at each change, a clock set back counts later entries as now, and the file
// never holds more than its cap: the oldest go first.
TEST_F(LockoutStateTest, PrunedClampedAndBounded) {
  constexpr long long T = 100000;
  ASSERT_EQ(0, Fail(LockoutKind::Number, "1", T));
  ASSERT_EQ(0, Fail(LockoutKind::Number, "2", T + 500));
  ASSERT_EQ(0, Fail(LockoutKind::Number, "3", T + 899));
  EXPECT_EQ(1, Count(LockoutKind::Number, "1"));
  ASSERT_EQ(0, Fail(LockoutKind::Number, "3", T + 900));  // T is 900 s old: gone
  EXPECT_EQ(0, Count(LockoutKind::Number, "1"));
  EXPECT_EQ(1, Count(LockoutKind::Number, "2"));
  EXPECT_EQ(2, Count(LockoutKind::Number, "3"));
  // The clock goes back an hour: what was written "later" is taken as now, so it stays a
  // whole window and no longer.
  ASSERT_EQ(0, Fail(LockoutKind::Number, "4", T + 900 - 3600));
  EXPECT_EQ(2, Count(LockoutKind::Number, "3"));  // not yet gone
  std::string text = dir.Read("lockout");
  EXPECT_EQ(std::string::npos, text.find(std::to_string(T + 900) + " N"));
  ASSERT_EQ(0, ChangeLockoutState(dir.path(), T + 900 - 3600 + 900, 900, Nothing, nullptr, &change));
  EXPECT_EQ(0, Count(LockoutKind::Number, "3"));
  EXPECT_EQ(0, Count(LockoutKind::Number, "4"));

  // Bounded: a war dialler with ever new numbers pushes out the oldest entries only.
  Adding many;
  for (size_t i = 0; i < kLockoutMaxEntries + 10; ++i) many.added.push_back({T + 4000, LockoutKind::Number, std::to_string(i)});
  many.added.front().at = T + 3999;  // the oldest of all
  ASSERT_EQ(0, ChangeLockoutState(dir.path(), T + 4000, 900, Add, &many, &change));
  ASSERT_EQ(0, Fail(LockoutKind::Name, "ann", T + 4001));
  std::vector<LockoutEntry> entries;
  std::string why;
  ASSERT_TRUE(ParseLockoutState(dir.Read("lockout"), &entries, &why));
  EXPECT_EQ(kLockoutMaxEntries, entries.size());
  EXPECT_EQ(0, Count(LockoutKind::Number, "0"));
  EXPECT_EQ(1, Count(LockoutKind::Name, "ann"));
  EXPECT_EQ(1, Count(LockoutKind::Number, std::to_string(kLockoutMaxEntries + 9)));
  EXPECT_LE(dir.Read("lockout").size(), kLockoutMaxBytes);
}

// A damaged file is set aside for the operator, and the state goes on empty; a file no
// longer than allowed but with more entries, or a longer one, counts as damaged too.
TEST_F(LockoutStateTest, ADamagedFileIsSetAside) {
  struct Row {
    std::string text;
    std::string why;
  } rows[] = {
      {"100 N 5551234\ngarbage\n", "line 2 is not an entry"},
      {std::string(kLockoutMaxBytes + 1, '#'), "longer than " + std::to_string(kLockoutMaxBytes) + " bytes"},
      {[] {
         std::string t;
         for (size_t i = 0; i <= kLockoutMaxEntries; ++i) t += "100 N 1\n";
         return t;
       }(),
       "more than " + std::to_string(kLockoutMaxEntries) + " entries"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    dir.Write("lockout", row.text);
    EXPECT_EQ(-1, Count(LockoutKind::Number, "5551234"));
    ASSERT_EQ(0, Fail(LockoutKind::Number, "5551234", 1000));
    EXPECT_TRUE(change.damaged);
    EXPECT_EQ(row.why, change.why);
    EXPECT_EQ(dir.Path("lockout.damaged"), change.damaged_path);
    EXPECT_EQ(row.text, dir.Read("lockout.damaged"));
    EXPECT_EQ(1, Count(LockoutKind::Number, "5551234"));
    ASSERT_EQ(0, Fail(LockoutKind::Number, "5551234", 1001));
    EXPECT_FALSE(change.damaged);
    EXPECT_EQ(2, Count(LockoutKind::Number, "5551234"));
  }
  // Made for root's eyes only, in a folder made when missing.
  std::string folder = dir.Path("state/veldan");
  mkdir(dir.Path("state").c_str(), 0755);
  Adding adding{{{1000, LockoutKind::Number, "1"}}};
  ASSERT_EQ(0, ChangeLockoutState(folder, 1000, 900, Add, &adding, &change));
  struct stat st;
  ASSERT_EQ(0, stat((folder + "/lockout").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // A state that cannot be written at all fails, and says where.
  EXPECT_EQ(-1, ChangeLockoutState(dir.Path("none/deeper"), 1000, 900, Add, &adding, &change));
}
