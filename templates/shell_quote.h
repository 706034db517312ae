// Quoting for /bin/sh: a text that the shell hands to the program as one literal argument.
#pragma once

#include <string>

// The text in single quotes, each single quote in it written as '\''. Inside single quotes
// no character has a meaning to the shell: not $, `, \, ;, |, &, <, >, blanks, newlines,
// globs or ~.
std::string ShellQuote(const char* text);
