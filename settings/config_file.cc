#include "settings/config_file.h"

#include <cstring>

#include "platform/input_file.h"
#include "settings/line_reader.h"
#include "settings/settings.h"
#include "settings/text_rules.h"

namespace {

struct ConfigKey {
  const char* key;
  SettingString Settings::*text;  // exactly one of text and number is set
  int32_t Settings::*number;
};

// In the order in which keys are tried; the first match decides.
const ConfigKey kKeys[] = {
    {"PORT:", &Settings::PORT, nullptr}, {"TASK:", &Settings::TASK, nullptr},
    {"BAUD:", &Settings::BAUD, nullptr}, {"INIT:", &Settings::INIT, nullptr},
    {"HOST:", &Settings::HOST, nullptr}, {"USER:", &Settings::USER, nullptr},
    {"IDLE:", &Settings::IDLE, nullptr}, {"FILE:", &Settings::FILE, nullptr},
    {"INCL:", &Settings::INCL, nullptr}, {"LOGS:", &Settings::LOGS, nullptr},
    {"LIST:", &Settings::LIST, nullptr}, {"HELO:", &Settings::HELO, nullptr},
    {"POST:", &Settings::POST, nullptr}, {"PPP:", &Settings::PPP, nullptr},
    {"BBS:", &Settings::BBS, nullptr},   {"ATIM:", nullptr, &Settings::ATIM},
    {"LTIM:", nullptr, &Settings::LTIM}, {"PTIM:", nullptr, &Settings::PTIM},
    {"RTIM:", nullptr, &Settings::RTIM}, {"ITIM:", nullptr, &Settings::ITIM},
    {"WTIM:", nullptr, &Settings::WTIM}, {"LOCK:", &Settings::LOCK, nullptr},
};

// Applies one folded, non-empty line. Returns -1 only when memory ran out.
int ApplyConfigLine(const char* line) {
  for (const ConfigKey& k : kKeys) {
    size_t n = std::strlen(k.key);
    if (std::strncmp(line, k.key, n) != 0) continue;
    if (k.text) return SetSetting(g_settings.*k.text, line + n);
    g_settings.*k.number = ReadDecimal(line + n);
    return 0;
  }
  return 0;
}

}  // namespace

int ReadConfigFile(const char* path) {
  InputFile file;
  if (OpenInputFile(&file, path) != 0) return -1;
  int r;
  while ((r = ReadNormalizedLine(&file)) > 0) {
    if (LineBuffer[0] == '\0') continue;
    if (ApplyConfigLine(LineBuffer) != 0) {
      CloseInputFile(&file);
      return -1;
    }
  }
  if (CloseInputFile(&file) != 0) return -1;
  return r < 0 ? -1 : 0;
}
