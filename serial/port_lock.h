// The UUCP lock file: while veldan has the port open, dial-out programs (cu, minicom, pppd
// with a device) that honour the convention leave it alone, and veldan leaves theirs alone.
//
// The lock is LCK..<device base name> in the lock directory (LCK..ttyS0 in /var/lock) and
// holds the owner's process id as ten ASCII digits, right-aligned, and a newline. It is made
// atomically: written under a temporary name, then linked into place. A lock whose process
// no longer exists is stale and removed.
#pragma once

// Takes the lock for device_path in dir. dir null or "none": no locking, 0. Returns 0, -1
// when a live process holds the lock (its pid in *holder), or -2 when the lock cannot be
// made (no such directory, no permission).
int LockPort(const char* dir, const char* device_path, long* holder);

// Removes our lock, if we hold one. Safe to call any number of times.
void UnlockPort();

// The path of the lock file for device_path in dir.
const char* LockPathFor(const char* dir, const char* device_path);
