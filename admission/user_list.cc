#include "admission/user_list.h"

#include <string.h>

#include <cstring>
#include <string>

#include "admission/list_file.h"
#include "platform/failure_reason.h"
#include "platform/input_file.h"
#include "settings/line_reader.h"
#include "settings/settings.h"
#include "settings/text_rules.h"

namespace {

bool IsAddressByte(char c) { return IsDigit(c) || c == '.'; }

// Takes the matched line in LineBuffer apart; comma is the index of the first "," (or -1),
// colon the index of the first ":" (or -1). Returns -1 when memory ran out.
int TakeEntry(int comma, int colon) {
  char* line = LineBuffer;
  if (comma >= 0 && SetSetting(g_settings.UserPassword, UserLinePassword(line, comma)) != 0) return -1;
  if (colon > 0) {
    int j = colon - 1;
    while (j > 0 && IsAddressByte(line[j])) --j;
    if (j + 1 < colon) {
      std::string host(line + j + 1, static_cast<size_t>(colon - j - 1));
      if (SetSetting(g_settings.HOST, host.c_str()) != 0) return -1;
    }
    int m = colon + 1;
    while (m < kFoldedLineLimit && IsAddressByte(line[m])) ++m;
    line[m] = '\0';
    // Only a run of digits and "." is a caller address: after "bob: 10.1.2.4" or
    // "bob:x10.1.2.4" USER keeps its value.
    if (m > colon + 1 && SetSetting(g_settings.USER, line + colon + 1) != 0) return -1;
  }
  return 0;
}

}  // namespace

void SplitUserLine(char* line, int* comma_at, int* colon_at) {
  // To cut at an index is to end the text there.
  if (char* semi = std::strchr(line, ';')) *semi = '\0';
  int colon = -1;
  if (char* p = std::strchr(line, ':')) {
    colon = static_cast<int>(p - line);
    line[colon] = '\0';
    int j = colon - 1;
    while (j > 0 && IsAddressByte(line[j])) --j;
    while (j > 0 && IsWhitespace(line[j])) line[j--] = '\0';
    if (j >= 0 && line[j] == ',') line[j] = '\0';
  }
  int comma = -1;
  if (char* p = std::strchr(line, ',')) {
    comma = static_cast<int>(p - line);
    line[comma] = '\0';
    int j = comma - 1;
    while (j > 0 && IsWhitespace(line[j])) line[j--] = '\0';
  }
  *comma_at = comma;
  *colon_at = colon;
}

char* UserLinePassword(char* line, int comma) {
  char* field = line + comma + 1;
  while (IsWhitespace(*field)) ++field;
  size_t n = std::strlen(field);
  while (n > 0 && IsWhitespace(field[n - 1])) field[--n] = '\0';
  return field;
}

int LookUpUser() {
  if (!g_settings.LoginName || !g_settings.LIST) {
    if (!g_settings.LIST) SetFailureReason("no user list is configured (LIST: is empty)");
    return -1;
  }
  std::string name;
  InputFile file;
  if (OpenListFile(g_settings.LIST->c_str(), &file, &name) != 0) return -1;
  g_settings.UserListed = 0;
  int result = 0;
  int r;
  int number = 0;  // of the last line read
  bool found = false;
  char* line = LineBuffer;
  while ((r = ReadNormalizedLine(&file)) > 0) {
    ++number;
    // After the caller's line the rest is still read, to see that every line fits: a line
    // too long fails the lookup for every caller alike, not only for those listed after it.
    if (found) continue;
    int comma, colon;
    SplitUserLine(line, &comma, &colon);
    if (std::strcmp(line, g_settings.LoginName->c_str()) != 0) continue;
    g_settings.UserListed = 1;
    found = true;
    if (TakeEntry(comma, colon) != 0) {
      SetFailureReason("out of memory for the entry of line %d of %s", number, name.c_str());
      result = -1;
    }
  }
  if (r < 0) {
    result = -1;
    NoteListReadFailure(file, name, number + 1);
  }
  if (CloseInputFile(&file) != 0) {
    if (result == 0) SetFailureReasonFromError(name.c_str());
    result = -1;
  }
  // The last line read may hold a password: it is copied where it belongs by now.
  explicit_bzero(LineBuffer, sizeof LineBuffer);
  return result;
}
