// The user list: a text file, named by the LIST template, kept by hand.
//
// Lines are folded like the configuration file's. After folding a line reads
//
//   name [ "," password ] [ [ host address ] ":" [ caller address ] [ anything ] ] [ ";" comment ]
//
// where the host address is the run of digits and "." right before the first ":" (never the
// line's first byte), and the caller address the run right after it. A blank, a "," or a ", "
// separates the host address from the name-and-password part. The first line whose name
// equals the login name, byte for byte, wins.
//
//   bob                              listed, no password
//   bob,secret                       listed, password "secret"
//   bob,secret 10.1.2.3:10.1.2.4     also HOST 10.1.2.3 and USER 10.1.2.4
//   bob 10.1.2.3:10.1.2.4            addresses, no password
//   ; anything after a semicolon is a comment
#pragma once

// Looks LoginName up. Returns 0 when the list was read, whether or not the caller is in it
// (UserListed tells), -1 when LoginName or LIST is absent, the file cannot be opened or read,
// a line is too long, or memory ran out, with the reason noted (see
// platform/failure_reason.h): the file, and its line number for a line too long. The whole
// file is read, so a line too long fails every lookup, wherever it stands. A listed caller's
// line replaces UserPassword, and HOST and USER where it names them; what was set before a
// failure stays set.
int LookUpUser();

// Cuts a folded line of the list in place: the line keeps only the name; *comma is the index
// of the "," in front of the password field and *colon that of the ":" between the
// addresses, each -1 when there is none.
void SplitUserLine(char* line, int* comma, int* colon);

// The password field of a line cut by SplitUserLine with comma >= 0, its surrounding
// whitespace cut off in place; empty when the entry has no password.
char* UserLinePassword(char* line, int comma);
