// The lockout: a caller number or a login name that failed LOCKOUT times within
// LockoutSeconds (LOCKOUT: N SECONDS) is locked out until the window has passed its failures.
//
// A locked-out number's calls are not answered, as for a number on the deny list; a
// locked-out name is refused as a wrong password is, without its password being checked. The
// failures of every line of the host count together, in the state file (see
// admission/lockout_state.h). Callers without caller ID count as one number.
//
// Login names count whatever the case of their letters A to Z. A state that cannot be read is
// reported and the call goes on as if nothing were locked: a broken file must not lock every
// caller out. One that reads but cannot be written (a full disk) is reported and still
// locks out whom it names. A damaged file is set aside with a
// warning (console and event X) and the state starts empty.
#pragma once

#include <string>

// 1 when LOCKOUT is set and the caller's number (CallerNumber, "" without caller ID) is
// locked out, else 0.
int CallerNumberLockedOut();

// 1 when LOCKOUT is set and LoginName is locked out, else 0.
int LoginNameLockedOut();

// With LOCKOUT set, counts one failed login for the caller's number and, with count_name and
// a login name, for the name.
void CountFailedLogin(bool count_name);

// veldan --unlock KEY: removes every failure of KEY, as a number and as a name (in any
// case), from the state ("" for callers without caller ID). Returns the exit code: 0, or 1 when the state
// could not be changed.
int UnlockKey(const char* key);
