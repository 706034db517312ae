// The call-back list: the numbers at which the line calls its users back, a text file named by
// the CALLBACK template and kept by hand beside the user list.
//
// It is read as the user list is: lines are folded like the configuration file's (blanks, a
// stray CR included, become one space; a line too long fails the whole lookup), and the
// first line whose name equals the login name, byte for byte, wins (but see any_case below). After folding a line
// reads
//
//   name number
//
// where the name runs up to the first blank and the number is the rest. A line that begins
// with ";" is a comment. A ";" anywhere else is no comment: to a modem it ends the dial
// string and returns it to command state, so it makes that line's entry unusable.
//
//   ; on call at home
//   bob 555-0123
//   ann T(0049) 30 1234567
//
// The number goes to the modem after the dial prefix, so it is checked before it is used:
// only dial characters (see DialNumberProblem), at most kMaxDialNumber of them, at least
// one digit. Anything else, in particular the letters of AT commands, ";" and control bytes,
// makes the entry unusable, and the caller is then never called back.
#pragma once

#include <string>

// The longest number a line may hold, blanks and formatting characters included: a modem
// takes some forty characters on one command line after "AT".
constexpr int kMaxDialNumber = 40;

// Why number cannot be dialled, or nullptr when it can. Allowed are the digits, "*", "#",
// "+", "," (pause), "W" (wait for the dial tone), "P" and "T" (pulse, tone), "@" (wait for
// quiet), "!" (flash), the letters in either case, and "-", "(", ")" and blanks, which the
// modem ignores.
const char* DialNumberProblem(const char* number);

// Cuts a folded line of the list in place into the name (the line itself) and the number
// (the text returned, "" when there is none). Returns nullptr for a comment or an empty line.
char* SplitCallBackLine(char* line);

// Results of LookUpCallBack.
constexpr int kCallBackNone = 0;       // the login name has no entry
constexpr int kCallBackNumber = 1;     // *number holds a number to dial
constexpr int kCallBackUnusable = -2;  // the entry's number is refused (reason noted)

// Looks LoginName up in the CALLBACK list (absent CALLBACK: kCallBackNone), regardless of the
// case of the letters A to Z when any_case is set (a caller whom the RADIUS server checked:
// servers often take "ANN" for "ann"). Returns
// kCallBackNumber with *number set, kCallBackNone, kCallBackUnusable with the reason noted
// (the file, the line and why), or -1 when the list cannot be read (LoginName absent, the
// name refused, the file cannot be opened or read, a line too long, memory ran out; the
// reason noted, see platform/failure_reason.h). The whole file is read, as the user list is.
int LookUpCallBack(std::string* number, bool any_case = false);
