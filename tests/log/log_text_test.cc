#include "log/log_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/event_journal.h"
#include "platform/journal.h"
#include "settings/settings.h"
#include "templates/template.h"
#include "tests/support/datagram_sink.h"
#include "tests/support/fake_line.h"

// A hostile text as the login name, the caller number and the speed: the log line and the
// journal's fields show each the same way, with every control that could act on the reader
// (forge a line, drive a terminal, reorder what a viewer shows) as one "?".
TEST(LogText, HostileTextsInTheLogLineAndTheJournal) {
  struct Row {
    const char* name;
    std::string text;
    std::string shown;
  } rows[] = {
      {"a forged line and a terminal command", "bob\n07/04/96 PASSWORD.\x1b[2J", "bob?07/04/96 PASSWORD.?[2J"},
      {"C1 bytes: 0x9B is ESC [ to 8-bit terminals", "a\x7f\x9b" "2J\x85\x80\x9f", "a??2J???"},
      {"C1 in UTF-8, one ? each", "\xc2\x9b" "2J\xc2\x85x\xc2\x80\xc2\x9f", "?2J?x??"},
      {"right-to-left override", "ann\xe2\x80\xaetxt.exe", "ann?txt.exe"},
      {"embeddings and their end", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "????"},
      {"isolates", "\xe2\x81\xa6" "a\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "?a???"},
      {"marks LRM, RLM, ALM", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "???"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a?b?"},
      {"letters of other alphabets", "P\xc5\x99" "emysl \xd1\x80\xe2\x82\xac \xe2\x80\x90 \xf0\x9f\x98\x80",
       "P\xc5\x99" "emysl \xd1\x80\xe2\x82\xac \xe2\x80\x90 \xf0\x9f\x98\x80"},
      {"Latin-1 letters are no controls", "caf\xe9 \xa0\xff", "caf\xe9 \xa0\xff"},
      {"an overlong form and cut sequences", "\xe0\x80\x9b \xc5 \xe2\x80", "\xe0?? \xc5 \xe2?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine line;
    SetSetting(g_settings.LoginName, row.text.c_str());
    SetSetting(g_settings.CallerNumber, row.text.c_str());
    SetSetting(g_settings.CallerSpeed, row.text.c_str());
    const char* log_line = ExpandTemplate("%L|%N|%C", TemplatePurpose::Text);
    ASSERT_NE(nullptr, log_line);
    EXPECT_EQ(row.shown + "|" + row.shown + "|" + row.shown, log_line);
    g_settings.EventMessage = "LOGIN.";
    std::vector<std::string> fields = JournalFields(EventJournalEntry('L'));
    EXPECT_EQ(row.shown, JournalField(fields, "VELDAN_LOGIN"));
    EXPECT_EQ(row.shown, JournalField(fields, "VELDAN_CALLER"));
    EXPECT_EQ(row.shown, JournalField(fields, "VELDAN_SPEED"));
  }
}
