// Template expansion: the % macros of file names, command lines and log lines.
//
// A template's whitespace is folded (leading and trailing runs vanish, inner runs become one
// space) and each two-character macro is replaced by its value; the letter after % may be in
// either case. The result lands in LineBuffer, at most 511 characters.
//
//   %A date "MM/DD/YY" (years since 1900)   %B BAUD       %C CallerSpeed   %E EventMessage
//   %H HOST     %I IDLE    %K time "HH:MM:SS"   %L LoginName   %N CallerNumber
//   %O the port's descriptor   %P PORT   %S UserPassword   %T TASK   %U USER   %% one "%"
//
// An absent value inserts nothing; any other "%x" stays as written. The purpose decides how
// the values that need care are inserted:
// - %L and %N, the texts that come from outside (the name a caller types, the number the
//   phone network sends): in a command line each is quoted for /bin/sh so that it reaches the
//   program as one literal argument, which works only where it stands bare (outside the
//   operator's own quotes, see LoginNameStandsBare); in a file name it must not lead out of
//   the named directory; in a log line (and so %C too) it is shown as log/log_text.h says, its
//   controls as "?", so that it cannot forge lines or act on the reader.
// - %S, a password: never written into a log line; a fixed mask stands there instead.
#pragma once

enum class TemplatePurpose { Text, FileName, CommandLine };

// Expands tmpl (which must not be null) into LineBuffer and returns LineBuffer, or returns
// nullptr when an outside text (%L, %N) cannot be used for this purpose: a file name it would
// lead out of its directory, or a command line where it starts with "-", its quoted form does
// not fit, or the text before it leaves it inside some quoting. The caller treats nullptr as a
// file that cannot be opened or a program that cannot be started.
const char* ExpandTemplate(const char* tmpl, TemplatePurpose purpose);

// ExpandTemplate for a file name; when the name is refused, the failure reason says so and
// names tmpl. Returns LineBuffer or nullptr.
const char* ExpandFileName(const char* tmpl);

// 1 when every %L and %N of a command-line template stands bare for /bin/sh: outside quotes,
// backquotes, $(...) and ${...}, not after a backslash or "$", not in a comment. Only there
// does the quoted text stay one literal word; "--user=%L" is the form to write, not
// --user="%L". Else 0: the configuration is refused when it is read.
int LoginNameStandsBare(const char* tmpl);

// 1 when a login name or caller number may be part of a file name: no "/", no "\", not "." or "..", no drive
// prefix such as "c:". Else 0.
int LoginNameFitsFileName(const char* name);

// The text that %S gives in log lines.
constexpr const char kPasswordMask[] = "********";
