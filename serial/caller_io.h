// Input from and output to the connected caller at a terminal beyond the modem.
#pragma once

// Reads one line that the caller ends with CR into buffer (zeroed first). Each stored byte is
// echoed, or answered with mask when mask is nonzero; BS erases the last stored byte and is
// echoed; whitespace before the first stored byte is dropped silently. The carrier is tested
// after every wait for a byte, and again a moment after the CR: the CR of the modem's "NO
// CARRIER" ends no line. Returns 0 at CR (not stored), -1 when length - 2 bytes are stored or
// the carrier is lost, -2 when a read failed or a stop request cut the wait, -3 when the time
// is up.
//
// With watch_ppp, the line is watched for the start of a PPP frame (see IsPppFrameStart):
// bytes that may begin one are held back, not echoed, until the next byte shows whether they
// do. The whole start read returns 1 at once, nothing of it echoed; the rest of the frame
// stays unread on the line. Anything else releases the held bytes as ordinary input.
int ReadCallerLine(char* buffer, int length, char mask, long long seconds, bool watch_ppp = false);

// How a PPP peer's first frame begins on an asynchronous line: the flag 0x7E, the address
// 0xFF, the control byte 0x03 (mostly sent escaped as 0x7D 0x23, since every control byte is
// escaped until the peers agree otherwise), then 0xC0 0x21, LCP. Returns 2 when bytes[0..n)
// is such a start, 1 when it is a proper beginning of one, 0 otherwise.
int IsPppFrameStart(const char* bytes, int n);

// Sends a text file, every byte below 0x20 other than CR and LF turned into a space, so a
// file cannot drive the caller's terminal. path may be null (a refused name). Returns 0 when
// the whole file was sent, -1 otherwise, with the reason noted (see
// platform/failure_reason.h): the file with errno's text (missing, unreadable, a folder), or
// why the port took no more.
int SendTextFile(const char* path);

// Send the HELO or POST file; 0 without sending anything when the setting is absent. A name
// that the file-name rule refuses fails with that reason.
int SendHeloFile();
int SendPostFile();
