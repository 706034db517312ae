#include "serial/caller_id.h"

#include <cstring>
#include <string>

#include "settings/settings.h"
#include "settings/text_rules.h"

namespace {

enum class Field { None, Rest, FirstQuoted };

struct Tag {
  const char* name;
  Field number;  // where the number stands, if the line carries one
};

const Tag kTags[] = {
    {"NMBR", Field::Rest},          {"DDN_NMBR", Field::Rest}, {"CALLER NUMBER", Field::Rest},
    {"+CLIP", Field::FirstQuoted},  {"DATE", Field::None},     {"TIME", Field::None},
    {"NAME", Field::None},          {"MESG", Field::None},     {"CALLER NAME", Field::None},
    {"+CNAP", Field::None},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// After tag at p: blanks, then "=" or ":". Returns what follows the separator, or nullptr.
const char* AfterSeparator(const char* p, const char* tag) {
  size_t n = std::strlen(tag);
  if (std::strncmp(p, tag, n) != 0) return nullptr;
  p += n;
  while (IsBlank(*p)) ++p;
  return *p == '=' || *p == ':' ? p + 1 : nullptr;
}

// The number's bytes: printable ones only, no quotes, no blanks at either end, cut to the
// longest number kept.
std::string CleanNumber(const char* begin, const char* end) {
  std::string number;
  for (const char* p = begin; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x7f || c == '"') continue;
    number += static_cast<char>(c);
  }
  size_t first = number.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  number.erase(0, first);
  number.erase(number.find_last_not_of(' ') + 1);
  if (number.size() > static_cast<size_t>(kCallerNumberMax)) number.resize(kCallerNumberMax);
  return number;
}

}  // namespace

int TakeCallerId(const char* line) {
  while (IsWhitespace(*line)) ++line;
  for (const Tag& tag : kTags) {
    const char* value = AfterSeparator(line, tag.name);
    if (!value) continue;
    if (tag.number == Field::None) return 1;
    const char* end = value + std::strlen(value);
    if (tag.number == Field::FirstQuoted) {
      while (IsBlank(*value)) ++value;
      if (*value == '"') {
        ++value;
        const char* close = std::strchr(value, '"');
        if (close) end = close;
      } else if (const char* comma = std::strchr(value, ',')) {
        end = comma;
      }
    }
    std::string number = CleanNumber(value, end);
    // Out of memory leaves the number absent: the call goes on without it.
    if (!number.empty()) SetSetting(g_settings.CallerNumber, number.c_str());
    return 1;
  }
  return 0;
}
