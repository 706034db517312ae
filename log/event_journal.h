// Logged events in the journal.
//
// Under the journal (see platform/journal.h), each event whose letter is in INCL also becomes
// a journal entry, with or without a log file: MESSAGE the event's text, VELDAN_EVENT its
// letter, VELDAN_LOGIN the login name, VELDAN_CALLER the caller's number, VELDAN_SPEED the
// connect speed (each empty while unknown, each shown as in log lines: see log/log_text.h),
// PRIORITY warning (4) for S and X and info (6) otherwise, SYSLOG_IDENTIFIER "veldan". No password is ever part of an entry. So
// `journalctl -u veldan@ttyS0 VELDAN_EVENT=S` lists the wrong passwords.
//
// A failed login is an entry of its own, whatever INCL holds, so that tools that watch the
// journal for attacks (fail2ban) can act on it: VELDAN_EVENT "login-failed" at warning
// priority, with VELDAN_REASON (see admission/failed_login.h), VELDAN_LOGIN, VELDAN_LINE (the
// line's name, "ttyACM0") and VELDAN_CALLER.
#pragma once

#include <string>

// The entry for letter with the current EventMessage, in the native protocol's form.
std::string EventJournalEntry(char letter);

// Sends the event's entry when we run under the journal and letter is in INCL. Returns 0
// (also when nothing was to be sent), or -1 when the journal did not take it.
int JournalEvent(char letter);

// The entry of a failed login on line for the current caller, in the native protocol's form.
std::string LoginFailedJournalEntry(const char* reason, const std::string& line);

// Sends it when we run under the journal. Returns 0 (also when nothing was to be sent), or -1
// when the journal did not take it.
int JournalLoginFailed(const char* reason, const std::string& line);
