// A failed login: what it leaves behind for the operator and for the lockout.
//
// Each failure is a btmp record (see platform/login_records.h), a journal entry (see
// log/event_journal.h) and, with LOCKOUT set, one more failure for the caller's number and,
// unless the lockout refused the name itself, for the login name (see admission/lockout.h).
// What the caller typed as a password appears nowhere.
#pragma once

// Why a login failed. A caller who hangs up, or who types nothing six times, has tried
// nothing and leaves no record.
enum class LoginFailure {
  WrongPassword,  // the user list's password did not match ("wrong-password")
  Refused,        // the RADIUS server refused the name (also its challenge unanswered), or accepted it
                  // for another service ("refused")
  TimedOut,       // no name or no password came in time ("timeout")
  LockedOut,      // the lockout refused the name ("locked-out")
};

// The word for why, as the journal's VELDAN_REASON gives it.
const char* LoginFailureReason(LoginFailure why);

// Records a failed login of the current caller (LoginName, CallerNumber) on the open port.
void NoteFailedLogin(LoginFailure why);
