// systemd's journal: knowing that our console goes there, and sending it entries of our own.
//
// A service manager that connects a service's standard output to the journal sets
// JOURNAL_STREAM to "<device>:<inode>" of that stream. When it names our standard output,
// the console is written as plain lines (see console.h) and the logged events also go to the
// journal as entries with fields of their own. Entries travel in the journal's native
// protocol: one datagram of "NAME=value\n" fields to its socket; a value holding a newline is
// sent as "NAME\n", its length as 64-bit little endian, the bytes and "\n".
#pragma once

#include <string>

// 1 when journal_stream ("<device>:<inode>" in decimal) names the file open on fd, else 0
// (also when it is null or malformed, or fd is not open).
int StreamIsJournal(const char* journal_stream, int fd);

// Looks at JOURNAL_STREAM and standard output: under the journal, switches the console to
// plain lines and sends events to the journal's socket (VELDAN_JOURNAL_SOCKET may name
// another one, for tests). Call once at start-up.
void InitJournal();

// Sets whether we run under the journal and the socket that takes its entries (tests).
void SetJournal(bool under_journal, const char* socket_path);

// 1 when the console goes to the journal (and events with it).
int UnderJournal();

// Appends one field to an entry in the native protocol's form.
void AppendJournalField(std::string& entry, const char* name, const std::string& value);

// Sends an entry to the journal's socket. Returns 0, or -1 when it could not be delivered.
int SendJournalEntry(const std::string& entry);
