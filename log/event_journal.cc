/*
 * Turns the current state of g_settings into journal entries and sends them. Ordinary events pass
 * the INCL filter before their entry is built; failed logins skip that filter and get a readable
 * sentence as well as separate fields. Both kinds read the settings at the moment of the call, so
 * the event text and login name must be set beforehand.
 */
#include "log/event_journal.h"

#include "log/log_text.h"
#include "platform/journal.h"
#include "settings/caller_number.h"
#include "settings/settings.h"
#include "settings/text_rules.h"

namespace {

// A text from outside as the log file shows it: the two never differ.
std::string Shown(const SettingString& text) { return text ? TextForLog(*text) : ""; }

// Unlike EventIncluded in the event log, this does not ask for FILE, so events reach the journal
// without a log file.
int InIncl(char letter) {
  if (!g_settings.INCL) return 0;
  for (char c : *g_settings.INCL) {
    if (UpperCase(c) == UpperCase(letter)) return 1;
  }
  return 0;
}

}  // namespace

std::string EventJournalEntry(char letter) {
  std::string entry;
  AppendJournalField(entry, "MESSAGE", g_settings.EventMessage ? g_settings.EventMessage : "");
  AppendJournalField(entry, "PRIORITY", UpperCase(letter) == 'S' || UpperCase(letter) == 'X' ? "4" : "6");
  AppendJournalField(entry, "SYSLOG_IDENTIFIER", "veldan");
  AppendJournalField(entry, "VELDAN_EVENT", std::string(1, UpperCase(letter)));
  AppendJournalField(entry, "VELDAN_LOGIN", Shown(g_settings.LoginName));
  AppendJournalField(entry, "VELDAN_CALLER", TextForLog(CallerNumber()));
  AppendJournalField(entry, "VELDAN_SPEED", Shown(g_settings.CallerSpeed));
  return entry;
}

int JournalEvent(char letter) {
  if (!UnderJournal() || !InIncl(letter)) return 0;
  return SendJournalEntry(EventJournalEntry(letter));
}

// The reason must not be null, as it is appended to a string.
std::string LoginFailedJournalEntry(const char* reason, const std::string& line) {
  std::string login = Shown(g_settings.LoginName);
  std::string caller = TextForLog(CallerNumber());
  std::string message = "Failed login";
  if (!login.empty()) message += " of " + login;
  // With login "anna", line "ttyS0", no number and reason "x" this gives "Failed login of anna on
  // ttyS0 from no caller ID: x", while VELDAN_CALLER stays empty.
  message += " on " + line + " from " + (caller.empty() ? std::string("no caller ID") : caller) + ": " + reason;
  std::string entry;
  AppendJournalField(entry, "MESSAGE", message);
  AppendJournalField(entry, "PRIORITY", "4");
  AppendJournalField(entry, "SYSLOG_IDENTIFIER", "veldan");
  AppendJournalField(entry, "VELDAN_EVENT", "login-failed");
  AppendJournalField(entry, "VELDAN_REASON", reason);
  AppendJournalField(entry, "VELDAN_LOGIN", login);
  AppendJournalField(entry, "VELDAN_LINE", TextForLog(line));
  AppendJournalField(entry, "VELDAN_CALLER", caller);
  return entry;
}

int JournalLoginFailed(const char* reason, const std::string& line) {
  if (!UnderJournal()) return 0;
  return SendJournalEntry(LoginFailedJournalEntry(reason, line));
}
