// The conversation with a Hayes-compatible modem in command state.
//
// Every exchange is the same: send a command, then read the modem's CR-terminated lines until
// one contains an expected text or the time limit runs out. Each line read is shown on the
// console, so the operator sees the whole dialog. All operations report only through their
// result; the call sequence decides what follows.
#pragma once

// Reads one CR-terminated line into buffer (zeroed first; the CR is not stored, an LF is).
// Returns 0 when a CR arrived, -1 when length - 2 bytes are stored without one, -2 when a
// read failed, -3 when the time is up.
int ReadModemLine(char* buffer, int length, long long seconds);

// Reads modem lines into LineBuffer, printing each, until one contains expected. Returns 0
// (the matching line stays in LineBuffer), -1 when the time ran out, or -2 when the port or
// the modem failed: a read failed, or a line did not fit LineBuffer (the reason is noted, see
// platform/failure_reason.h).
int WaitForResponse(const char* expected, long long seconds);

// Pulses DTR for PULSE milliseconds, sends INIT and waits for its echo and for "OK". With INIT
// absent, the plain attention command "AT" is sent instead, so the modem's own configuration
// stays untouched. The pulse is left out when the line's previous run ended seconds ago with a
// hang-up that the modem confirmed (see hangup_record.h). Returns 0, or -1 with the reason
// noted: what came back instead (nothing, no echo, the echo alone, the modem's last line), or
// why the port failed.
int InitModem();

// Waits up to RTIM seconds for a call that rings RING times (0 or less counts as 1). A call
// whose rings stop for ten seconds before that is gone, and the count starts again with the
// next one. Caller-ID lines between the rings set CallerNumber (see caller_id.h). Returns 0
// on the ring that completes the count, -1 when RTIM ran out, -2 when the port or the modem
// failed meanwhile (a read failed, the port hung up, a line longer than LineBuffer holds; the
// reason is noted): that is no "no caller".
int WaitForCall();

// After a call that is not to be answered: waits until the modem has sent no ring for ten
// seconds (the caller gave up), at most RTIM seconds. Returns 0, -1 when the time ran out, or
// -2 when the port or the modem failed (the reason is noted).
int WaitForRingsToStop();

// Answers, waits for "CONNECT" and stores the connect speed in CallerSpeed: the number after
// "CONNECT", or BAUD's number when the modem names none (an absent BAUD counts as 0). SETTLE
// milliseconds after CONNECT, what arrived meanwhile is discarded. A line beginning with
// "NO CARRIER", "BUSY", "NO ANSWER", "NO DIALTONE" or "ERROR" ends the wait at once with -1.
int AnswerThePhone();

// After a CONNECT line in LineBuffer, as AnswerThePhone: stores the speed, lets the line
// settle and discards what arrived meanwhile. Returns 0, or -1 when the carrier is gone by
// then or memory ran out.
int TakeConnect();

// Before a dial: a modem that goes off hook while the line rings takes the call coming in,
// and whoever rang would answer the dial. Reads what the modem sent since the last discard
// (a second at most when it sent nothing); when that holds a ring, waits until the modem has
// sent none for ten seconds, at most RTIM seconds (ten at least). Caller-ID lines are shown,
// never taken. Returns 0 when the line is quiet, -1 when it still rang by then, or -2 when the
// port or the modem failed (the reason is noted).
int WaitForQuietLine();

// How a dial ended.
enum class DialResult { kConnect, kBusy, kNoAnswer, kNoCarrier, kNoDialtone, kError, kTimedOut, kFailed };

// Dials: sends prefix, number and CR, then reads the modem's lines until one begins with a
// result ("CONNECT", "BUSY", "NO ANSWER", "NO CARRIER", "NO DIALTONE" or "NO DIAL TONE",
// "ERROR"), at most ATIM seconds (kTimedOut: a CR is then sent, which ends a dial still
// going on; the modem may still be off hook: hang it up).
// On CONNECT the speed is taken as by TakeConnect; a carrier gone by then is kNoCarrier.
// kFailed: the command could not be sent or the port or the modem failed (the reason noted).
// The number must have passed DialNumberProblem (see admission/callback_list.h).
DialResult DialOut(const char* prefix, const char* number);

// The result's text for the console and the log: "BUSY", "NO RESULT IN TIME" ...
const char* DialResultText(DialResult result);

// Hangs up; 0 once the modem confirmed with "OK". With HANGUP dtr, DTR drops for half a
// second and "AT" must get "OK"; when it does not, or with HANGUP escape, the modem is
// returned to command state with "+++" between guard times (when a carrier is present) and
// told "ATH0".
int HangupTheModem();
