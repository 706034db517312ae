// The event log.
//
// Every step of a run is an event with a one-letter code; the caller sets
// g_settings.EventMessage to its text first. When a log file is configured (FILE) and the
// letter is among those of INCL, one line, the expansion of LOGS followed by CR LF, is
// appended to the file. Each line is flushed as it is written, so a run that is killed
// mid-call loses none of its events.
#pragma once

#include <cstdio>

// The open log file, or null when there is none. Close-on-exec: link programs never see it.
extern std::FILE* LogStream;

// Opens the expansion of FILE for appending in binary mode. Returns 0 (also when FILE is
// absent: then there is no log) or -1 when the file cannot be opened (no log then), with the
// reason noted (see platform/failure_reason.h): the file's name and errno's text.
int OpenLog();

// 1 when letter is among INCL's letters (either case, any order), 0 otherwise or when FILE or
// INCL is absent.
int EventIncluded(char letter);

// Writes the event's line when it is included and a log is open; under the journal the event
// also goes there (see event_journal.h). Returns -1 when the write
// or the flush failed, else 0. Callers ignore the result; the first failure of a run says so
// on the console, naming the file.
int LogEvent(char letter);

// Sets EventMessage to message and logs letter: one step's event.
int LogEventWith(const char* message, char letter);

// Closes the log, flushing it. Returns 0, or -1 when the flush or close failed.
int CloseLog();
