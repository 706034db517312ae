// The user-list lookup, on any list and any login name.
//
// Input: login name, NUL, the list's bytes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "admission/user_list.h"
#include "fuzz/fuzz_support.h"
#include "settings/settings.h"
#include "settings/text_rules.h"

namespace {

bool IsAddress(const std::string& s) {
  for (char c : s) {
    if (!IsDigit(c) && c != '.') return false;
  }
  return !s.empty();
}

bool IsAddressByte(char c) { return IsDigit(c) || c == '.'; }

// A line of the list as the line reader leaves it: whitespace folded, cut at a NUL. readable
// is false for a line whose folded text (the NUL counted) reaches 510 characters.
struct ListLine {
  std::string text;
  bool readable;
};

std::vector<ListLine> ListLines(const std::string& list) {
  std::vector<ListLine> lines;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string folded;
    bool blank = false;
    for (size_t i = start; i < end; ++i) {
      if (IsWhitespace(list[i])) {
        blank = !folded.empty();
        continue;
      }
      if (blank) folded += ' ';
      blank = false;
      folded += list[i];
    }
    lines.push_back({folded.substr(0, folded.find('\0')), folded.size() < 510});
    start = end + 1;
  }
  return lines;
}

// The name of a folded line, by the file format: the comment goes; a host address (digits
// and dots, never the line's first byte) before the first ":" goes with the one blank, ","
// or ", " in front of it; the name ends at the first "," with the blanks before it.
std::string NameOf(std::string t) {
  t.resize(std::min(t.size(), t.find(';')));
  long colon = static_cast<long>(std::min(t.size(), t.find(':')));
  if (colon < static_cast<long>(t.size())) {
    t.resize(static_cast<size_t>(colon));
    long j = colon - 1;
    while (j > 0 && IsAddressByte(t[static_cast<size_t>(j)])) --j;
    while (j > 0 && IsWhitespace(t[static_cast<size_t>(j)])) t.resize(static_cast<size_t>(j--));
    if (j >= 0 && t[static_cast<size_t>(j)] == ',') t.resize(static_cast<size_t>(j));
  }
  size_t comma = t.find(',');
  if (comma != std::string::npos) {
    t.resize(comma);
    while (t.size() > 1 && IsWhitespace(t.back())) t.pop_back();
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string login = TakePart(data, size);
  std::string list(reinterpret_cast<const char*>(data), size);
  FakeLine line;
  line.memory_files["users.dat"] = list;
  SetSetting(g_settings.LIST, "users.dat");
  SetSetting(g_settings.LoginName, login.c_str());
  SetSetting(g_settings.HOST, "h0");
  SetSetting(g_settings.USER, "u0");
  int r = LookUpUser();
  FUZZ_CHECK(r == 0 || r == -1, "result is 0 or -1");
  FUZZ_CHECK(line.open_memory_files.empty(), "the list is closed");
  if (!g_settings.LoginName) {
    FUZZ_CHECK(r == -1, "no login name, no lookup");
    return 0;
  }
  // The whole list is read: a line too long anywhere fails the lookup for every caller; the
  // caller's line counts as found when it comes before the first such line.
  bool listed = false;
  bool unreadable = false;
  for (const ListLine& l : ListLines(list)) {
    if (!l.readable) {
      unreadable = true;
      break;
    }
    if (!listed && NameOf(l.text) == *g_settings.LoginName) listed = true;
  }
  FUZZ_CHECK(r == (unreadable ? -1 : 0), "the lookup fails exactly when a line of the list is unreadable");
  FUZZ_CHECK(g_settings.UserListed == (listed ? 1 : 0), "listed exactly when a line's name is the login name");
  if (!g_settings.UserListed) FUZZ_CHECK(!g_settings.UserPassword, "no password for an unlisted caller");
  if (g_settings.UserPassword) {
    const std::string& p = *g_settings.UserPassword;
    FUZZ_CHECK(p.find_first_of(":;") == std::string::npos, "no : or ; in a password");
    FUZZ_CHECK(!IsWhitespace(p.front()) && !IsWhitespace(p.back()), "a password is trimmed");
  }
  FUZZ_CHECK(*g_settings.HOST == "h0" || IsAddress(*g_settings.HOST), "HOST is an address");
  FUZZ_CHECK(*g_settings.USER == "u0" || IsAddress(*g_settings.USER), "USER is an address");
  return 0;
}
