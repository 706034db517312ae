// The lockout state: the recent failed logins of every line of this host, by caller number
// and by login name, in one small file that all lines share.
//
// The file, "lockout" in the state folder (/var/lib/veldan, the unit's StateDirectory=;
// VELDAN_STATE_DIR names another for tests), holds one failure a line:
//
//     <seconds since 1970> <N for a caller number, L for a login name> <key>
//
// The key is escaped: letters, digits and "._+@#*" stand for themselves, every other byte is
// "%" and two upper-case hex digits, and an empty key (a caller without caller ID) is "-". So
// no typed name can start a line or a field of its own. Lines that start with "#" are
// comments.
//
// Every change is made under an exclusive flock on "lockout.lock" beside it: read, change,
// write "lockout.new", fsync, rename over "lockout". Lines that fail at the same moment thus
// each add their failure exactly once, and a reader (or a crash) sees the old file or the
// new, never a part. The file is kept small: entries older than the window go at each change,
// and beyond kLockoutMaxEntries the oldest go first. A file that is not in this form, or too
// long, is renamed "lockout.damaged" (replacing an older one) and the state starts empty.
#pragma once

#include <string>
#include <vector>

// The two kinds of key.
enum class LockoutKind : char { Number = 'N', Name = 'L' };

// One failure of one key.
struct LockoutEntry {
  long long at;  // seconds since 1970 (CLOCK_REALTIME)
  LockoutKind kind;
  std::string key;
};

// At most this many entries are kept.
inline constexpr size_t kLockoutMaxEntries = 4096;
// A longer file is damaged: kLockoutMaxEntries lines of the longest key and some room.
inline constexpr size_t kLockoutMaxBytes = kLockoutMaxEntries * 256;

// The state folder: VELDAN_STATE_DIR when set, else /var/lib/veldan.
std::string LockoutStateFolder();

// A key as the file writes it, and back (false for text that no key gives).
std::string EscapeLockoutKey(const std::string& key);
bool UnescapeLockoutKey(const std::string& text, std::string* key);

// The file's text for entries, and its entries from text. ParseLockoutState returns false,
// with *why set, for a text that is not in the file's form.
std::string FormatLockoutState(const std::vector<LockoutEntry>& entries);
bool ParseLockoutState(const std::string& text, std::vector<LockoutEntry>* entries, std::string* why);

// What one change of the state found and did.
struct LockoutChange {
  // The file was damaged and is set aside as damaged_path; why says what was wrong.
  bool damaged = false;
  std::string why;
  std::string damaged_path;
};

// The change itself: gets the entries (pruned, clamped, see below) and changes them in place.
using LockoutEdit = void (*)(std::vector<LockoutEntry>* entries, void* context);

// Runs edit on the state in folder under the lock, and writes the result when it differs
// from the file. With window > 0, entries older than window seconds at now go first, and
// entries stamped later than now (a clock set back) count as now. The oldest entries beyond
// kLockoutMaxEntries go last. Makes the folder when it is missing. Returns 0, or -1 when the
// state could not be locked, read or written (the reason noted, see
// platform/failure_reason.h); *change says whether a damaged file was set aside.
int ChangeLockoutState(const std::string& folder, long long now, long long window, LockoutEdit edit, void* context,
                       LockoutChange* change);

// The failures of key in the file of folder, as it stands, however old: a plain read without
// the lock (the file is only ever replaced whole). Returns the count, or -1 when the file
// cannot be read or is damaged; 0 when there is none. For tests and benchmarks.
int LockoutFailuresInFile(const std::string& folder, LockoutKind kind, const std::string& key);
