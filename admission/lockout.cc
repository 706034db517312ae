#include "admission/lockout.h"

#include <algorithm>
#include <vector>

#include "admission/lockout_state.h"
#include "log/event_log.h"
#include "log/log_text.h"
#include "platform/console.h"
#include "platform/failure_reason.h"
#include "platform/platform_calls.h"
#include "settings/caller_number.h"
#include "settings/settings.h"

namespace {

long long NowSeconds() { return g_platform.NowMs() / 1000; }

// A login name as the state keeps it: the letters A to Z in lower case. RADIUS servers often
// take "ANN" for "ann", and each spelling must not bring N guesses of its own.
std::string NameKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Reports what a change of the state could not do, or the damaged file it set aside.
void Report(int r, const LockoutChange& change, const std::string& folder) {
  if (change.damaged) {
    ConsolePrint("\r\nVELDAN: Lockout state in %s damaged (%s): set aside as %s, starting empty.\r\n",
                 folder.c_str(), change.why.c_str(), change.damaged_path.c_str());
    LogEventWith("LOCKOUT STATE DAMAGED, SET ASIDE!", 'X');
  }
  if (r != 0) {
    ConsolePrint("\r\nVELDAN: Error using the lockout state in %s\r\n", folder.c_str());
    PrintFailureReason();
  }
}

struct Counting {
  LockoutKind kind;
  std::string key;
  int count = 0;
};

void CountEntries(std::vector<LockoutEntry>* entries, void* context) {
  auto* c = static_cast<Counting*>(context);
  c->count = static_cast<int>(std::count_if(entries->begin(), entries->end(), [&](const LockoutEntry& e) {
    return e.kind == c->kind && e.key == c->key;
  }));
}

int LockedOut(LockoutKind kind, const std::string& key) {
  if (g_settings.LOCKOUT <= 0) return 0;
  std::string folder = LockoutStateFolder();
  Counting counting{kind, key};
  LockoutChange change;
  ClearFailureReason();
  int r = ChangeLockoutState(folder, NowSeconds(), g_settings.LockoutSeconds, CountEntries, &counting, &change);
  Report(r, change, folder);
  // The count stays 0 unless the file was read; a write that failed afterwards (pruning on a
  // full disk) changes nothing in what the file says.
  return counting.count >= g_settings.LOCKOUT ? 1 : 0;
}

struct Adding {
  long long now;
  std::vector<LockoutEntry> added;
};

void AddEntries(std::vector<LockoutEntry>* entries, void* context) {
  auto* a = static_cast<Adding*>(context);
  entries->insert(entries->end(), a->added.begin(), a->added.end());
}

struct Removing {
  std::string key;
  std::string name_key;  // key as a login name's entries hold it
  size_t removed = 0;
};

void RemoveEntries(std::vector<LockoutEntry>* entries, void* context) {
  auto* r = static_cast<Removing*>(context);
  r->removed = std::erase_if(*entries, [&](const LockoutEntry& e) {
    return e.key == (e.kind == LockoutKind::Name ? r->name_key : r->key);
  });
}

}  // namespace

int CallerNumberLockedOut() { return LockedOut(LockoutKind::Number, CallerNumber()); }

int LoginNameLockedOut() {
  return g_settings.LoginName ? LockedOut(LockoutKind::Name, NameKey(*g_settings.LoginName)) : 0;
}

void CountFailedLogin(bool count_name) {
  if (g_settings.LOCKOUT <= 0) return;
  long long now = NowSeconds();
  Adding adding{now, {{now, LockoutKind::Number, CallerNumber()}}};
  if (count_name && g_settings.LoginName) adding.added.push_back({now, LockoutKind::Name, NameKey(*g_settings.LoginName)});
  std::string folder = LockoutStateFolder();
  LockoutChange change;
  ClearFailureReason();
  int r = ChangeLockoutState(folder, now, g_settings.LockoutSeconds, AddEntries, &adding, &change);
  Report(r, change, folder);
}

int UnlockKey(const char* key) {
  std::string folder = LockoutStateFolder();
  Removing removing{key, NameKey(key)};
  LockoutChange change;
  ClearFailureReason();
  // No window here: the configuration is not read, and old entries go at the next change.
  int r = ChangeLockoutState(folder, NowSeconds(), 0, RemoveEntries, &removing, &change);
  if (change.damaged) {
    ConsolePrint("veldan: the lockout state in %s was damaged (%s): set aside as %s\n", folder.c_str(),
                 change.why.c_str(), change.damaged_path.c_str());
  }
  if (r != 0) {
    ConsolePrint("veldan: cannot change the lockout state in %s: %s\n", folder.c_str(), FailureReason());
    return 1;
  }
  std::string shown = *key ? TextForLog(key) : "callers without caller ID";
  ConsolePrint("veldan: %s: %zu failed login%s removed from %s\n", shown.c_str(), removing.removed,
               removing.removed == 1 ? "" : "s", folder.c_str());
  return 0;
}
