// The operator's list files (the user list, the call-back list, the number lists): opened from
// their name template, and every failure to open or read one noted with the file and the reason.
#pragma once

#include <string>

#include "platform/input_file.h"

// Expands tmpl and opens the file it names into *file; *name gets the file's name (the
// expansion itself lives in LineBuffer, which each line read overwrites). Returns 0, or -1
// with the failure reason set.
int OpenListFile(const char* tmpl, InputFile* file, std::string* name);

// Notes why reading line line_number of the list name failed (ReadNormalizedLine returned
// -1): the read's error, or the line being too long.
void NoteListReadFailure(const InputFile& file, const std::string& name, int line_number);
