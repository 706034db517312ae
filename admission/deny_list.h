// The deny list: number prefixes of callers whose calls are not answered.
//
// DENY names a text file (a template, like LIST), one prefix a line; ";" starts a comment,
// blank lines are skipped, whitespace folds as in the configuration file. A call is refused
// when the caller's number begins with one of the prefixes, byte for byte: "1900" refuses
// 19005550100, "P" refuses withheld numbers and "O" those out of area.
#pragma once

// 1 when CallerNumber begins with a listed prefix; 0 when it does not, when DENY is absent or
// when no number came (the file is read all the same, so a broken list shows at every call);
// -1 when the file cannot be read (missing, a line over 509 characters, a read error): the
// caller then decides to answer, since a broken list must not lock every caller out. The
// first matching line ends the reading.
int MatchDenyList();
