/*
 * Runs whole calls over a scripted line, with a datagram socket of the test's own in the place of
 * the journal's, and checks which entries arrive, in what order and with which fields. A test
 * points the journal at that socket with SetJournal before the call runs; Take then collects what
 * was sent, and Letters reduces it to a string such as BLS!QX. The settings are global, so the
 * order matters: settings first, then the call, then the entries.
 */
#include "log/event_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/call_sequence.h"
#include "platform/journal.h"
#include "settings/settings.h"
#include "tests/support/call_fixture.h"
#include "tests/support/datagram_sink.h"

namespace {

// A caller already on line at 33600 who types ann's name and a wrong password: events B, L,
// S, Q, X, exit code 19.
class EventJournalTest : public CallFixture {
 protected:
  void WrongPasswordCall(FakeLine& l) {
    SetSetting(g_settings.LIST, dir.Write("users.dat", "ann,Zq7-secret\n").c_str());
    // With the caller already on line the call begins at the login, so no ring is among its events
    // and the letters start with BL.
    g_settings.CallerOnLine = 1;
    SetSetting(g_settings.CallerSpeed, "33600");
    l.On("Login: ", "ann\r").On("Password: ", "guess\r").ModemHangup();
    EXPECT_EQ(19, RunCall());
  }
  // The events' letters; "!" for a failed login's entry, which comes whatever INCL holds.
  std::string Letters(const std::vector<std::string>& entries) {
    std::string letters;
    for (const std::string& e : entries) {
      std::string event = JournalField(JournalFields(e), "VELDAN_EVENT");
      // One character for each one-letter event or failed login keeps positions equal: the "!" at
      // index 3 of BLS!QX is entries[3].
      letters += event == "login-failed" ? "!" : event;
    }
    return letters;
  }
  // dir comes from the base class, so it exists before this initialiser asks it for a path.
  DatagramSink journal{dir.Path("journal")};
};

}  // namespace

TEST_F(EventJournalTest, EntriesOfAWrongPassword) {
  SetJournal(true, journal.path().c_str());
  WrongPasswordCall(line);
  std::vector<std::string> entries = journal.Take(1000);
  // Stops the test on a mismatch, because entries[3] and the five rows of expected rely on these
  // six entries in this order.
  ASSERT_EQ("BLS!QX", Letters(entries));
  // The failed login's own entry.
  std::vector<std::string> failed = JournalFields(entries[3]);
  EXPECT_EQ("Failed login of ann on ttyS0 from no caller ID: wrong-password", JournalField(failed, "MESSAGE"));
  EXPECT_EQ("4", JournalField(failed, "PRIORITY"));
  EXPECT_EQ("ann", JournalField(failed, "VELDAN_LOGIN"));
  EXPECT_EQ("ttyS0", JournalField(failed, "VELDAN_LINE"));
  EXPECT_EQ("", JournalField(failed, "VELDAN_CALLER"));
  EXPECT_EQ(std::string::npos, entries[3].find("guess"));
  // Without the failed login's entry the remaining five, B, L, S, Q and X, line up by index with
  // expected.
  entries.erase(entries.begin() + 3);
  struct {
    const char* message;
    const char* priority;
    const char* login;
  } expected[] = {
      {"VELDAN STARTED.", "6", ""},
      {"LOGIN.", "6", "ann"},
      {"SECURITY EVENT, WRONG PASSWORD!", "4", "ann"},
      {"BAD/NO PASSWORD!", "6", "ann"},
      {"BAD/NO PASSWORD!", "4", "ann"},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> f = JournalFields(entries[i]);
    EXPECT_EQ(expected[i].message, JournalField(f, "MESSAGE"));
    EXPECT_EQ(expected[i].priority, JournalField(f, "PRIORITY"));
    EXPECT_EQ(expected[i].login, JournalField(f, "VELDAN_LOGIN"));
    EXPECT_EQ("33600", JournalField(f, "VELDAN_SPEED"));
    EXPECT_EQ("", JournalField(f, "VELDAN_CALLER"));
    EXPECT_EQ("veldan", JournalField(f, "SYSLOG_IDENTIFIER"));
    // Neither the stored password nor the one typed.
    EXPECT_EQ(std::string::npos, entries[i].find("Zq7-secret"));
    EXPECT_EQ(std::string::npos, entries[i].find("guess"));
  }
}

TEST_F(EventJournalTest, WhichEventsGo) {
  struct {
    const char* name;
    bool under_journal;
    const char* incl;  // null: absent
    bool file;
    std::string letters;
  } rows[] = {
      {"every letter", true, "BRNOLSQPIJMZEX", true, "BLS!QX"},
      {"INCL's letters, any case, also without a log file", true, "sx", false, "S!X"},
      {"INCL absent: the failed login still", true, nullptr, true, "!"},
      {"not under the journal", false, "BRNOLSQPIJMZEX", true, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    // Comes before the row's own changes, which then act on the configured settings and not on
    // what the last row left.
    Configure();
    if (!row.file) g_settings.FILE.reset();
    if (row.incl) {
      SetSetting(g_settings.INCL, row.incl);
    } else {
      g_settings.INCL.reset();
    }
    SetJournal(row.under_journal, journal.path().c_str());
    WrongPasswordCall(fresh);
    EXPECT_EQ(row.letters, Letters(journal.Take(row.letters.empty() ? 0 : 1000)));
  }
}

TEST_F(EventJournalTest, LoginNameControlBytesShowAsQuestionMarks) {
  SetJournal(true, journal.path().c_str());
  g_settings.EventMessage = "LOGIN.";
  SetSetting(g_settings.LoginName, "ann\nPRIORITY=0\x1b");
  // A raw newline could end the field and let PRIORITY=0 pass as a field of its own; it and the
  // escape byte each become one question mark.
  EXPECT_EQ("ann?PRIORITY=0?", JournalField(JournalFields(EventJournalEntry('L')), "VELDAN_LOGIN"));
}
