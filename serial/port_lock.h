// The UUCP lock file: while veldan has the port open, dial-out programs (cu, minicom, pppd
// with a device) that honour the convention leave it alone, and veldan leaves theirs alone.
//
// The lock is named after the real device, with every symbolic link resolved: PORT
// /dev/serial/by-id/usb-... or /dev/modem that lead to /dev/ttyACM0 give LCK..ttyACM0, the
// name that the other programs check. A device in a folder below /dev keeps that folder in
// the name, with "_" for "/": /dev/pts/3 gives LCK..pts_3. The file holds the owner's process
// id as ten ASCII digits, right-aligned, and a newline. It is made atomically: written under
// a temporary name, then linked into place. A lock whose process no longer exists is stale
// and replaced; so is one that holds no process id, but an empty one only once it has stayed
// empty for a second (its owner may be between creating and writing it). Of several takers of
// one stale lock, one wins: see TakeLock in port_lock.cc.
//
// The lock folder (/run/lock) is writable by every local user. What sits at the lock's name
// and is no regular file of a lock's size (a FIFO, a symbolic link, a folder, a device, a
// large file) is never read, waited for or removed: the port counts as locked by someone
// unknown, and the failure's reason (platform/failure_reason.h) names the path.
//
// Every file and process call goes through the platform seam.
#pragma once

#include <string>

// Takes the lock for device_path in dir. dir null or "none": no locking, 0. A lock held by
// process accept_pid (when above 1) is accepted as it stands: 0, and it is left to its owner
// (UnlockPort does not remove it). Returns 0, -1 when a live process holds the lock (its pid in
// *holder; 0 when the holder is unknown: something that is no lock file is there, see above),
// or -2 when the lock cannot be made (no such directory, no permission) or a stop signal came
// while we waited on another's lock.
int LockPort(const char* dir, const char* device_path, long accept_pid, long* holder);

// While a link program runs, the lock names it: a program that honours the lock itself (pppd
// with its "lock" option, given the port by name) accepts a lock that names its own pid.
// PassLockTo rewrites our lock, atomically, to name pid. Returns 0, or -1 when we hold no
// lock (LOCK: none) or it cannot be rewritten (it then still names us).
int PassLockTo(long pid);

// Takes a passed lock back once the program has ended: a lock that still names the program,
// names a process that is gone, or was removed (pppd removes its lock at exit) names us
// again. A lock that a live process took meanwhile is left to it and no longer ours (never
// removed by UnlockPort): -1 with its pid in *holder (0: unknown, as for LockPort). Returns 0
// when the lock is ours again or was never passed; -2 when it cannot be made (the lock then
// still names the ended program, and UnlockPort removes it).
int TakeLockBack(long* holder);

// Removes our lock, if we hold one: a lock that names us, or the ended link program whose lock
// TakeLockBack could not make ours again. Safe to call any number of times.
void UnlockPort();

// The path of the lock file for device_path in dir, after resolving symbolic links (a path
// that cannot be resolved is named as written).
std::string LockPathFor(const char* dir, const char* device_path);

// The lock file's name for a device path: "LCK..ttyS0" for /dev/ttyS0, "LCK..pts_3" for
// /dev/pts/3; a device outside /dev by its last component.
std::string LockNameFor(const std::string& device_path);
