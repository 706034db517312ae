// Console output: printf-style formats written straight to standard output through the
// platform seam, so that messages appear at once and in order, also under a service manager
// that reads our output through a pipe.
//
// The messages are written for a terminal: lines end in CR LF, some start with CR LF or ring
// the bell. The journal shows a line that holds CR or BEL as a blob of data, so when our
// output goes to the journal the console writes plain lines instead: CR and BEL dropped,
// other control bytes but tab shown as "?", and no empty lines.
#pragma once

void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Switches between the terminal's form (off, the start) and plain lines (on).
void SetConsoleForJournal(bool on);
