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

// While a link program runs, the lock names it: a program that honours the lock itself (pppd
// with its "lock" option, given the port by name) accepts a lock that names its own pid.
// PassLockTo rewrites our lock, atomically, to name pid. Returns 0, or -1 when we hold no
// lock (LOCK: none) or it cannot be rewritten (it then still names us).
int PassLockTo(long pid);

// Takes a passed lock back once the program has ended: a lock that still names the program,
// names a process that is gone, or was removed (pppd removes its lock at exit) names us
// again. A lock that a live process took meanwhile is left to it and no longer ours (never
// removed by UnlockPort): -1 with its pid in *holder. Returns 0 when the lock is ours again
// or was never passed; -2 when it cannot be made.
int TakeLockBack(long* holder);

// Removes our lock, if we hold one. Safe to call any number of times.
void UnlockPort();

// The path of the lock file for device_path in dir.
const char* LockPathFor(const char* dir, const char* device_path);
