// Caller ID: the lines a modem sends between rings that say who is calling.
//
// Modems report the caller in several dialects, one item a line:
//   NMBR = 5551234         Rockwell and most others (with DATE, TIME, NAME, MESG lines)
//   NMBR=5551234           the same without blanks
//   DDN_NMBR= 5551234      the number in dialable form
//   CALLER NUMBER: 5551234
//   +CLIP: "5551234",129   ISDN and GSM modems (the number is the quoted first field)
// A number may also be "P" (withheld) or "O" (out of area), kept as given.
#pragma once

// The longest number kept; a longer one is cut. Real numbers have at most 15 digits.
constexpr int kCallerNumberMax = 32;

// Looks at one modem line (leading whitespace, such as the LF after the previous CR, does not
// matter). Returns 1 when it is a caller-ID line: such a line is never a ring, whatever it
// holds (a caller named "BRING"). When it names a number, CallerNumber takes it without
// quotes, non-printable bytes and surrounding blanks; a line that names none (an empty
// withheld field) leaves CallerNumber as it was. Returns 0 for any other line.
int TakeCallerId(const char* line);
