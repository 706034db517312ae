// The serial port: the thin layer over the device named by PORT.
//
// Open and close it, write to it, read the carrier, pulse DTR and discard queued input. The
// modem dialog and the caller I/O read bytes themselves through g_platform.DeviceRead. The
// descriptor is inheritable: the link programs find the port open under the number that %O
// gives them.
#pragma once

// The open port's descriptor, -1 while the port is closed.
extern int ComHandle;

// Opens the device that PORT names (see platform/port_name.h), after taking its lock file in
// the LOCK directory (see port_lock.h), and applies LINE's speed and flow control when LINE is
// given. Returns 0, or nonzero when PORT is absent, another process holds the lock, the lock
// cannot be made, the device cannot be opened as a terminal, or it refuses LINE; the reason
// is noted (see platform/failure_reason.h), naming the holder's pid, the device and errno's
// text.
int OpenComPort();

// The device path of the port opened last ("" before the first open).
const char* ComDevicePath();

// Discards both queues (what is still queued for the caller is dropped, not sent), then
// closes and removes the lock. Returns the close's result: 0, or -1. ComHandle is -1
// afterwards either way.
int CloseComPort();

// When a hang-up has left the open port unusable, opens the device again by name so that the
// modem can still be told to hang up; a descriptor that is hung up as soon as it is open (a
// USB modem reporting a carrier drop late, see serial_port.cc) is closed and the device opened
// once more, three opens at most. Returns 0 when the port is usable, -1 otherwise.
//
// On a real serial port this is the normal path after every link program: the program's
// session leader has the port as controlling terminal, and when it ends Linux hangs the
// terminal up. DTR drops (HUPCL), a modem set to hang up on DTR (&D2) ends the call, and our
// descriptor fails with EIO from then on. Opened again, the port raises DTR and shows the
// carrier gone, which confirms the hang-up. (A pseudo-terminal is not hung up by its session
// leader's exit; there the old descriptor stays usable until the far end closes.)
int RecoverComPort();

// Discards the receive queue.
void DiscardInput();

// 1 when the carrier is present, else 0. A failed query counts as no carrier.
int CarrierPresent();

// Drops DTR for ms milliseconds (five seconds when not told), then raises it; failures are
// ignored. 0 or less: no pulse at all.
void PulseDTR(int ms = 5000);

// Writes size bytes, as many calls as the port needs. Returns 0, or -1 when a write failed or
// the port took no byte for WTIM seconds (flow control holding the output, a far end that
// stopped reading), with the reason noted; a stop request also ends it with -1.
int WriteToPort(const char* buf, int size);

// Writes every byte of text with WriteToPort. Returns 0, or -1.
int SendString(const char* text);

// Writes one byte with WriteToPort. Returns 0, or -1.
int SendByte(char byte);
