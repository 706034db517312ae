// Quoting for /bin/sh: a text that the shell hands to the program as one literal argument.
#pragma once

#include <cstddef>
#include <string>

// The text in single quotes, each single quote in it written as '\''. Inside single quotes
// no character has a meaning to the shell: not $, `, \, ;, |, &, <, >, blanks, newlines,
// globs or ~.
std::string ShellQuote(const char* text);

// 1 when a word written right after the first n bytes of a command line stands bare for
// /bin/sh: outside single and double quotes, after no bash $'...', outside `...`, $(...) and
// ${...}, not after an unquoted backslash or "$", and not in a comment. Only there does
// ShellQuote's result reach the program as literal text: inside double quotes its single
// quotes are plain characters, inside single quotes they end the quoting, in a backquoted
// command a "`" would end the command, in a comment a newline ends the comment. Else 0.
//
// The scan is deliberately cautious: a form it does not know to be bare counts as quoted.
int BareForShell(const char* text, size_t n);
