/*
 * Keeps the failed logins in a small text file that several processes may change at once.
 * ChangeLockoutState takes the lock, loads and parses the entries, prunes them, runs the caller's
 * edit, caps the result and writes it back if it differs. The lock is held from before the load
 * until after the rename, so no change is lost between the two. LockoutFailuresInFile reads
 * without the lock, which works because the state file is replaced by rename and not rewritten in
 * place.
 */
#include "admission/lockout_state.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/failure_reason.h"
#include "platform/platform_calls.h"

namespace {

constexpr char kStateName[] = "lockout";
constexpr char kDefaultFolder[] = "/var/lib/veldan";
constexpr char kHeader[] = "# veldan: failed logins: seconds since 1970, N number or L login name, key\n";

bool Plain(unsigned char c) {
  // The test for 0 is needed because strchr also finds the string's terminator, so a zero byte
  // would otherwise count as plain.
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c != 0 && std::strchr("._+@#*", c));
}

// Lower-case digits are refused, as EscapeLockoutKey writes upper case: "%2F" is read, "%2f" is
// not.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Notes errno's reason for object and returns -1.
int Failed(const std::string& object) {
  // Callers come here before they close or unlink anything, since those calls may overwrite errno.
  g_last_error = errno;
  SetFailureReasonFromError(object.c_str());
  return -1;
}

// The whole file at path into *text: 0; 1 when there is none; 2 when it is longer than
// kLockoutMaxBytes; -1 when it cannot be read (errno set).
int ReadState(const std::string& path, std::string* text) {
  text->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? 1 : -1;
  char block[8192];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, which LoadState still needs for the reason.
      int saved = errno;
      close(fd);
      errno = saved;
      return -1;
    }
    if (n == 0) break;
    text->append(block, static_cast<size_t>(n));
    // Checked after each block, so an oversized file costs at most one block of 8192 bytes beyond
    // the limit.
    if (text->size() > kLockoutMaxBytes) {
      close(fd);
      return 2;
    }
  }
  close(fd);
  return 0;
}

int WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure too; retrying it could loop forever. A short write just
    // moves done forward.
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Replaces path with text: a new file beside it, synced, renamed over it, and the folder
// synced so that the rename survives a power cut.
int ReplaceState(const std::string& folder, const std::string& path, const std::string& text) {
  std::string temp = path + ".new";
  // One fixed name is enough because the caller holds the lock, and O_TRUNC clears what an
  // interrupted change left behind.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Failed(temp);
  // The data must reach the disk before the rename, or a power cut could leave the final name on
  // an incomplete file.
  if (WriteAll(fd, text) != 0 || fsync(fd) != 0) {
    int r = Failed(temp);
    close(fd);
    unlink(temp.c_str());
    return r;
  }
  if (close(fd) != 0) {
    int r = Failed(temp);
    unlink(temp.c_str());
    return r;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    int r = Failed(path);
    unlink(temp.c_str());
    return r;
  }
  // A failure here is not reported: the new state is already in place under its name.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

// Takes the exclusive lock of the folder's state: the open lock file (close it to release),
// or -1. The lock is held for a read and a write of a small file, so the wait is short; a
// stop signal ends it.
int TakeLock(const std::string& folder) {
  // The lock has a file of its own because each rename puts a new file under the state's name; a
  // lock on the state itself would stay with the replaced one.
  std::string path = folder + "/" + kStateName + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Failed(path);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR || g_platform.StopSignal() != 0) {
      int r = Failed(path);
      close(fd);
      return r;
    }
  }
  return fd;
}

// The entries of the file at path: 0; 1 when it is damaged (*why says how); -1 when it
// cannot be read.
int LoadState(const std::string& path, std::vector<LockoutEntry>* entries, std::string* why) {
  entries->clear();
  std::string text;
  int r = ReadState(path, &text);
  if (r < 0) return Failed(path);
  // A missing file is an empty state, as on the first run.
  if (r == 1) return 0;
  if (r == 2) {
    *why = "longer than " + std::to_string(kLockoutMaxBytes) + " bytes";
    return 1;
  }
  if (!ParseLockoutState(text, entries, why)) return 1;
  if (entries->size() > kLockoutMaxEntries) {
    *why = "more than " + std::to_string(kLockoutMaxEntries) + " entries";
    return 1;
  }
  return 0;
}

}  // namespace

std::string LockoutStateFolder() {
  const char* dir = std::getenv("VELDAN_STATE_DIR");
  return dir && *dir ? dir : kDefaultFolder;
}

std::string EscapeLockoutKey(const std::string& key) {
  // "-" is not a plain character, so a key that really is "-" becomes "%2D" and cannot be taken
  // for the empty key.
  if (key.empty()) return "-";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : key) {
    auto b = static_cast<unsigned char>(c);
    if (Plain(b)) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

bool UnescapeLockoutKey(const std::string& text, std::string* key) {
  key->clear();
  if (text == "-") return true;
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (Plain(b)) {
      *key += text[i];
      continue;
    }
    // The length is tested before the two digits are read: for "%4", i + 2 is 2, which equals the
    // size, and the text is refused.
    if (b != '%' || i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) return false;
    auto decoded = static_cast<unsigned char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
    // For example, "%41" decodes to "A", which is written as itself, so it is refused.
    if (Plain(decoded)) return false;  // one key, one spelling
    *key += static_cast<char>(decoded);
    i += 2;
  }
  return true;
}

std::string FormatLockoutState(const std::vector<LockoutEntry>& entries) {
  std::string text = kHeader;
  for (const LockoutEntry& e : entries) {
    text += std::to_string(e.at) + " " + static_cast<char>(e.kind) + " " + EscapeLockoutKey(e.key) + "\n";
  }
  return text;
}

bool ParseLockoutState(const std::string& text, std::vector<LockoutEntry>* entries, std::string* why) {
  entries->clear();
  // This also guarantees that the search for a newline below succeeds for each line.
  if (!text.empty() && text.back() != '\n') {
    *why = "the last line is cut short";
    return false;
  }
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.empty() || line[0] == '#') continue;
    // In "1700000000 N 555", digits is 10, the kind stands at 11, second is 12 and the key starts
    // at 13. The limit of 18 digits keeps the time within a long long.
    size_t digits = line.find_first_not_of("0123456789");
    size_t second = digits == std::string::npos ? digits : line.find(' ', digits + 1);
    bool ok = digits != std::string::npos && digits > 0 && digits <= 18 && line[digits] == ' ' &&
              second == digits + 2 && (line[digits + 1] == 'N' || line[digits + 1] == 'L');
    LockoutEntry e{};
    if (ok) {
      e.at = std::strtoll(line.c_str(), nullptr, 10);
      e.kind = static_cast<LockoutKind>(line[digits + 1]);
      ok = UnescapeLockoutKey(line.substr(second + 1), &e.key);
    }
    if (!ok) {
      *why = "line " + std::to_string(number) + " is not an entry";
      return false;
    }
    entries->push_back(std::move(e));
  }
  return true;
}

int ChangeLockoutState(const std::string& folder, long long now, long long window, LockoutEdit edit, void* context,
                       LockoutChange* change) {
  *change = LockoutChange();
  // Only the last folder of the path is made; its parent must exist.
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return Failed(folder);
  int lock = TakeLock(folder);
  if (lock < 0) return -1;
  std::string path = folder + "/" + kStateName;
  std::vector<LockoutEntry> entries;
  std::string why;
  int loaded = LoadState(path, &entries, &why);
  if (loaded < 0) {
    close(lock);
    return -1;
  }
  if (loaded == 1) {
    // Set aside for the operator to look at; the lines go on without the old failures.
    change->damaged = true;
    change->why = why;
    change->damaged_path = path + ".damaged";
    if (rename(path.c_str(), change->damaged_path.c_str()) != 0) {
      int r = Failed(path);
      close(lock);
      return r;
    }
    // Parsing stops at the first bad line and may leave the entries before it here.
    entries.clear();
  }
  // Copied before clamping and pruning, so that these count as changes to be written as well.
  std::vector<LockoutEntry> before = entries;
  for (LockoutEntry& e : entries) {
    // Without this, an entry stamped ahead of now would have a negative age and outlast its
    // window.
    if (e.at > now) e.at = now;
  }
  if (window > 0) {
    // With a window of 600 and now at 1000, an entry at 400 goes and one at 401 stays.
    std::erase_if(entries, [&](const LockoutEntry& e) { return now - e.at >= window; });
  }
  // Runs after pruning, so an edit that counts sees only failures inside the window, and before
  // the cap, since it may add entries.
  edit(&entries, context);
  if (entries.size() > kLockoutMaxEntries) {
    // The file keeps its entries in the order they came: the oldest are at its start.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const LockoutEntry& a, const LockoutEntry& b) { return a.at < b.at; });
    entries.erase(entries.begin(), entries.end() - static_cast<long>(kLockoutMaxEntries));
  }
  bool same = entries.size() == before.size() &&
              std::equal(entries.begin(), entries.end(), before.begin(), [](const LockoutEntry& a, const LockoutEntry& b) {
                return a.at == b.at && a.kind == b.kind && a.key == b.key;
              });
  // An unchanged state costs no write or sync. After damage the file was renamed away, so a new
  // one is written even when both lists are empty.
  int r = same && loaded == 0 ? 0 : ReplaceState(folder, path, FormatLockoutState(entries));
  close(lock);
  return r;
}

int LockoutFailuresInFile(const std::string& folder, LockoutKind kind, const std::string& key) {
  std::vector<LockoutEntry> entries;
  std::string why;
  std::string text;
  int r = ReadState(folder + "/" + kStateName, &text);
  if (r == 1) return 0;
  // A damaged file is only reported here, not set aside, since that would need the lock.
  if (r != 0 || !ParseLockoutState(text, &entries, &why) || entries.size() > kLockoutMaxEntries) return -1;
  return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                        [&](const LockoutEntry& e) { return e.kind == kind && e.key == key; }));
}
