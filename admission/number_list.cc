/*
 * Reads a prefix file line by line through the shared LineBuffer and lets the first line that fits
 * CallerNumber decide; once opened, the file is closed whatever the outcome.
 */
#include "admission/number_list.h"

#include <cstring>
#include <string>

#include "admission/list_file.h"
#include "platform/failure_reason.h"
#include "platform/input_file.h"
#include "settings/line_reader.h"

int MatchNumberList(const SettingString& list) {
  if (!list) return 0;
  std::string name;
  InputFile file;
  if (OpenListFile(list->c_str(), &file, &name) != 0) return -1;
  const char* number = SettingText(g_settings.CallerNumber);
  int result = 0;
  int r = 0;
  int line_number = 0;  // of the last line read
  char* line = LineBuffer;
  while (result == 0 && (r = ReadNormalizedLine(&file)) > 0) {
    ++line_number;
    if (char* semi = std::strchr(line, ';')) *semi = '\0';
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == ' ') line[--n] = '\0';  // the blank before a comment
    // An empty prefix must not reach strncmp: comparing zero bytes succeeds, so a blank line would
    // match every number.
    if (n == 0) continue;
    if (std::strcmp(line, kNoNumberLine) == 0) {
      result = number ? 0 : 1;
    } else if (number && std::strncmp(number, line, n) == 0) {
      result = 1;
    }
  }
  if (result == 0 && r < 0) {
    result = -1;
    NoteListReadFailure(file, name, line_number + 1);
  }
  // A match already found outlives a failing close.
  if (CloseInputFile(&file) != 0 && result == 0) {
    SetFailureReasonFromError(name.c_str());
    result = -1;
  }
  return result;
}
