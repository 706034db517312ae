/*
 * Finds the number at which a login name is to be called back. LookUpCallBack reads the list line
 * by line into LineBuffer, SplitCallBackLine cuts each line there in place, and the first match's
 * number passes DialNumberProblem before it is copied out. Name and number point into LineBuffer,
 * so both are used before the next read.
 */
#include "admission/callback_list.h"

#include <string.h>

#include <cstring>
#include <new>

#include "admission/list_file.h"
#include "platform/failure_reason.h"
#include "platform/input_file.h"
#include "settings/line_reader.h"
#include "settings/settings.h"
#include "settings/text_rules.h"

namespace {

// What a modem takes in a dial string besides the digits; it ignores "-", "(", ")" and blanks.
constexpr char kDialExtras[] = "*#+,WwPpTt@!-() ";

// 1 when the names are equal: byte for byte, or with any_case regardless of the case of the
// letters A to Z.
bool SameName(const char* a, const char* b, bool any_case) {
  if (!any_case) return std::strcmp(a, b) == 0;
  for (; *a && *b; ++a, ++b) {
    if (UpperCase(*a) != UpperCase(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

const char* DialNumberProblem(const char* number) {
  if (!*number) return "there is no number";
  if (std::strlen(number) > static_cast<size_t>(kMaxDialNumber)) return "the number is longer than 40 characters";
  bool digit = false;
  for (const char* p = number; *p; ++p) {
    if (IsDigit(*p)) {
      digit = true;
    } else if (*p == ';') {
      return "the number holds \";\", which would return the modem to command state";
    } else if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) {
      // The cast matters where char is signed: a byte such as 0xE4 would be negative there and be
      // reported as a control character.
      return "the number holds a control character";
    } else if (!std::strchr(kDialExtras, *p)) {
      return "the number holds a character that is not dialled (0-9 * # + , W P T @ ! - ( ) and blanks are)";
    }
  }
  return digit ? nullptr : "the number holds no digit";
}

char* SplitCallBackLine(char* line) {
  if (!*line || *line == ';') return nullptr;
  char* blank = std::strchr(line, ' ');
  // A line with only a name gets its own terminator as the number: "bob" yields "bob" and "", so
  // the entry is found and refused instead of counting as absent.
  if (!blank) return line + std::strlen(line);
  *blank = '\0';
  return blank + 1;
}

int LookUpCallBack(std::string* number, bool any_case) {
  if (!g_settings.CALLBACK) return kCallBackNone;
  if (!g_settings.LoginName) return -1;
  std::string name;
  InputFile file;
  if (OpenListFile(g_settings.CALLBACK->c_str(), &file, &name) != 0) return -1;
  int result = kCallBackNone;
  int r;
  int line_number = 0;
  bool found = false;
  while ((r = ReadNormalizedLine(&file)) > 0) {
    ++line_number;
    // The rest is read too: a line too long fails every lookup alike, wherever it stands.
    if (found) continue;
    char* dial = SplitCallBackLine(LineBuffer);
    if (!dial || !SameName(LineBuffer, g_settings.LoginName->c_str(), any_case)) continue;
    // Set before the number is checked, so that a later line with the same name cannot replace a
    // refused first entry.
    found = true;
    if (const char* problem = DialNumberProblem(dial)) {
      SetFailureReason("%s:%d: the call-back entry of %s is not used: %s", name.c_str(), line_number, LineBuffer,
                       problem);
      result = kCallBackUnusable;
      continue;
    }
    try {
      number->assign(dial);
    } catch (const std::bad_alloc&) {
      SetFailureReason("out of memory for the entry of line %d of %s", line_number, name.c_str());
      result = -1;
      continue;
    }
    result = kCallBackNumber;
  }
  // A read failure overrides even a number already found. The failing line was not counted, hence
  // the 1 added.
  if (r < 0) {
    result = -1;
    NoteListReadFailure(file, name, line_number + 1);
  }
  if (CloseInputFile(&file) != 0) {
    // A negative result has already noted its reason, which a close error must not replace.
    if (result >= 0) SetFailureReasonFromError(name.c_str());
    result = -1;
  }
  return result;
}
