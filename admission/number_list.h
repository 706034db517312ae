// Number lists: files of number prefixes that decide which callers are answered.
//
// DENY and ALLOW each name such a file (a template, like LIST), one prefix a line; ";" starts
// a comment, blank lines are skipped, whitespace folds as in the configuration file. A line
// matches when the caller's number begins with it, byte for byte: "1900" matches 19005550100,
// "P" withheld numbers and "O" those out of area. A line holding only "-" matches a call that
// brought no number at all (no caller-ID report before the answering ring); no other line
// matches such a call. The DENY list refuses the callers it matches; the ALLOW list, when
// set, refuses every caller it does not match.
#pragma once

#include "settings/settings.h"

// The line that stands for "no number came".
inline constexpr char kNoNumberLine[] = "-";

// Looks CallerNumber up in the list that list names. Returns 1 when a line matches; 0 when
// none does or list is absent; -1 when the file cannot be read (missing, a line over 509
// characters, a read error): what that means is the caller's to decide. The file is read
// whether or not a number came, so a broken list shows at every call; the first matching line
// ends the reading.
int MatchNumberList(const SettingString& list);
