// Input from and output to the connected caller at a terminal beyond the modem.
#pragma once

// Reads one line that the caller ends with CR into buffer (zeroed first). Each stored byte is
// echoed, or answered with mask when mask is nonzero; BS erases the last stored byte and is
// echoed; whitespace before the first stored byte is dropped silently. The carrier is tested
// before every read. Returns 0 at CR (not stored), -1 when length - 2 bytes are stored or the
// carrier is lost, -2 when a read failed, -3 when the time is up.
int ReadCallerLine(char* buffer, int length, char mask, long long seconds);

// Sends a text file, every byte below 0x20 other than CR and LF turned into a space, so a
// file cannot drive the caller's terminal. path may be null (a refused name). Returns 0 when
// the whole file was sent, -1 otherwise.
int SendTextFile(const char* path);

// Send the HELO or POST file; 0 without sending anything when the setting is absent.
int SendHeloFile();
int SendPostFile();
