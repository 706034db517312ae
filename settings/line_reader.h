// LineBuffer and the whitespace-folding line reader shared by the configuration file and
// the user list.
//
// LineBuffer is the one 512-byte text buffer of the process: the line reader, the template
// expander and the modem dialog all write into it. Its text is valid only until the next of
// them runs, so a caller copies, opens or writes it first.
#pragma once

#include "platform/input_file.h"

constexpr int kLineBufferSize = 512;
extern char LineBuffer[kLineBufferSize];

// A line read into LineBuffer holds fewer folded characters than this (509 at most): the
// buffer keeps room for the byte a pending blank may add and for the terminating NUL.
constexpr int kFoldedLineLimit = kLineBufferSize - 2;

// Reads one line of an open file into LineBuffer, folding whitespace: leading and trailing
// whitespace vanish (the CR of a CR LF end included) and each inner run becomes one space.
// Returns the number of bytes consumed (the LF included) when a line was read, 0 at end of
// file with nothing read, -1 when the folded line reaches kFoldedLineLimit characters or a
// read fails.
// A NUL byte is stored as it is and so cuts the text short.
int ReadNormalizedLine(InputFile* file);
