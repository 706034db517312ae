// Template expansion of every purpose, with any template and any login name.
//
// Input: purpose byte, template, NUL, login name, NUL, a value for the other settings.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "settings/settings.h"
#include "templates/template.h"

namespace {

// Splits a command line the way /bin/sh does for the words it would see, and reports
// whether anything outside quotes could change the command (operators, expansions,
// redirections, comments). Enough for lines made of plain words and quoted strings.
bool ShellWords(const std::string& line, std::vector<std::string>* words) {
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) return false;  // an open quote
      word += line.substr(i + 1, end - i - 1);
      i = end;
      in_word = true;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= line.size()) return false;
      word += line[++i];
      in_word = true;
      continue;
    }
    if (std::string(";&|<>()$`\"\n*?[]~#{}=%!").find(c) != std::string::npos) return false;
    word += c;
    in_word = true;
  }
  if (in_word) words->push_back(word);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int purpose = data[0] % 3;
  ++data;
  --size;
  std::string tmpl = TakePart(data, size);
  std::string login = TakePart(data, size);
  std::string value = TakePart(data, size);
  FakeLine line;
  for (SettingString* s : {&g_settings.HOST, &g_settings.USER, &g_settings.IDLE, &g_settings.TASK}) {
    SetSetting(*s, value.c_str());
  }
  SetSetting(g_settings.LoginName, login.c_str());
  const std::string stored = g_settings.LoginName ? *g_settings.LoginName : "";

  // Any template, any purpose: the result fits the buffer.
  const TemplatePurpose purposes[] = {TemplatePurpose::Text, TemplatePurpose::FileName, TemplatePurpose::CommandLine};
  SetSetting(g_settings.UserPassword, "first-secret");
  const char* r = ExpandTemplate(tmpl.c_str(), purposes[purpose]);
  std::string first = r ? r : "<refused>";
  FUZZ_CHECK(first.size() <= 511, "at most 511 characters");
  if (purposes[purpose] == TemplatePurpose::Text) {
    // The password never shows in a log line, and the login name never starts a new one.
    SetSetting(g_settings.UserPassword, "other-secret");
    r = ExpandTemplate(tmpl.c_str(), TemplatePurpose::Text);
    FUZZ_CHECK(r && first == r, "the password does not change a log line");
    // A harmless name of the same length: the same cut at 511 characters.
    SetSetting(g_settings.LoginName, std::string(stored.size(), 'x').c_str());
    std::string plain = ExpandTemplate(tmpl.c_str(), TemplatePurpose::Text);
    size_t lf_with = std::count(first.begin(), first.end(), '\n');
    size_t lf_without = std::count(plain.begin(), plain.end(), '\n');
    FUZZ_CHECK(lf_with == lf_without, "the login name adds no line end");
    SetSetting(g_settings.LoginName, login.c_str());
  }

  // A login name never changes the command /bin/sh parses: "prog <name> end" stays three
  // words, the middle one the name itself.
  if (g_settings.LoginName) {
    r = ExpandTemplate("prog %L end", TemplatePurpose::CommandLine);
    if (stored[0] == '-') {
      FUZZ_CHECK(r == nullptr, "a leading - is refused");
    } else if (r || stored.size() <= 61) {
      // A caller types 61 bytes at most; those always fit, quoted. Longer ones may not.
      FUZZ_CHECK(r != nullptr, "a name that fits is used");
      std::vector<std::string> words;
      FUZZ_CHECK(ShellWords(r, &words), "nothing outside quotes but plain words");
      FUZZ_CHECK(words.size() >= 2 && words[0] == "prog" && words[1] == stored, "the name is one literal word");
      // After an over-long name the line's own end may be cut at 511 characters, never more.
      FUZZ_CHECK(words.size() <= 3 && (words.size() == 2 ? stored.size() > 61 : std::string("end").rfind(words[2], 0) == 0),
                 "nothing but the line's own words");
    }
    // A login name never names a file outside the directory the template names.
    r = ExpandTemplate("users/%L.list", TemplatePurpose::FileName);
    if (r) {
      std::filesystem::path p = std::filesystem::path(r).lexically_normal();
      FUZZ_CHECK(p.begin() != p.end() && *p.begin() == "users", "stays in users/");
      for (const auto& part : p) FUZZ_CHECK(part != "..", "no way up");
      if (stored.size() <= 61) FUZZ_CHECK(std::string(r) == "users/" + stored + ".list", "the name as typed");
    }
  }
  return 0;
}
