// Login records: the utmp entry that `who` reads and the wtmp history that `last` reads.
//
// As under every getty, the line has a LOGIN_PROCESS entry (user "LOGIN") while it waits for
// a caller, a USER_PROCESS entry with the login name while a link program has the line, and a
// DEAD_PROCESS entry once the run is over. Each entry goes to utmp (replacing the line's
// previous one) and is appended to wtmp, through the C library's utmpx calls. ut_line is the
// device under /dev with links resolved ("ttyS0", "ttyUSB0"), ut_id its last four
// characters, ut_pid ours, ut_host the caller's number or else the connect speed
// ("33600 bit/s"). Records are best effort: a missing file or no permission loses the
// record, never the call.
//
// A failed login is appended to btmp, which `lastb` reads, as login(1) writes it: a
// LOGIN_PROCESS entry with the name typed ("(unknown)" when none came), the line, and the
// caller's number as host. btmp is made mode 0600 when missing, as a typed name may be a
// password.
#pragma once

#include <string>

// The system's record of failed logins.
inline constexpr char kSystemBtmp[] = "/var/log/btmp";

// Takes the files from VELDAN_UTMP, VELDAN_WTMP and VELDAN_BTMP when set (empty: none
// written; for tests), else the system's. Call once at start-up.
void InitLoginRecords();

// Names the files (tests); null or empty: that record is not written. Forgets an open entry.
void SetLoginRecordFiles(const char* utmp_path, const char* wtmp_path);

// Names the btmp file (tests); null or empty: no failed login is recorded.
void SetFailedLoginFile(const char* btmp_path);

// Appends a failed login on device to btmp: user the name typed (null or empty: none came),
// host the caller's number. Every text is shown as logs show it (see log/log_text.h).
void RecordFailedLogin(const char* device, const char* user, const char* host);

// The LOGIN_PROCESS entry for the device: the line waits for a caller.
void RecordLineWaiting(const char* device);

// The USER_PROCESS entry: user has the line, calling from host.
void RecordLineInUse(const char* user, const char* host);

// The DEAD_PROCESS entry, when an entry was written and not yet ended; else nothing.
void RecordLineFree();

// ut_line for a device path: links resolved, "/dev/" taken off.
std::string LineNameForDevice(const char* device);
