// The user-list lookup, on any list and any login name.
//
// Input: login name, NUL, the list's bytes.
#include <cstring>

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
  if (g_settings.UserListed) {
    // Only a name that stands in the list, once its blanks are folded, is listed.
    std::string folded;
    for (char c : list) {
      bool blank = c != '\n' && IsWhitespace(c);
      if (blank && !folded.empty() && folded.back() == ' ') continue;
      folded += blank ? ' ' : c;
    }
    FUZZ_CHECK(folded.find(*g_settings.LoginName) != std::string::npos, "the name is in the list");
  } else {
    FUZZ_CHECK(!g_settings.UserPassword, "no password for an unlisted caller");
  }
  if (g_settings.UserPassword) {
    const std::string& p = *g_settings.UserPassword;
    FUZZ_CHECK(p.find_first_of(":;") == std::string::npos, "no : or ; in a password");
    FUZZ_CHECK(!IsWhitespace(p.front()) && !IsWhitespace(p.back()), "a password is trimmed");
  }
  FUZZ_CHECK(*g_settings.HOST == "h0" || IsAddress(*g_settings.HOST), "HOST is an address");
  FUZZ_CHECK(*g_settings.USER == "u0" || IsAddress(*g_settings.USER), "USER is an address");
  return 0;
}
