#include "settings/config_file.h"

#include <strings.h>

#include <cstring>

#include "platform/console.h"
#include "platform/input_file.h"
#include "serial/line_settings.h"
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
    {"APPP:", &Settings::APPP, nullptr},  {"RING:", nullptr, &Settings::RING},
    {"DENY:", &Settings::DENY, nullptr},  {"PULSE:", nullptr, &Settings::PULSE},
    {"SETTLE:", nullptr, &Settings::SETTLE}, {"LINE:", &Settings::LINE, nullptr},
    {"RADIUS:", &Settings::RADIUS, nullptr}, {"GRACE:", nullptr, &Settings::GRACE},
};

// Keys whose value is one of a few words; an unknown word makes the file invalid.
int ApplyChoiceLine(const char* line, bool* matched) {
  *matched = true;
  if (std::strncmp(line, "HANGUP:", 7) == 0) {
    const char* value = line + 7;
    while (IsWhitespace(*value)) ++value;
    int method = *value ? ParseHangupMethod(value) : kHangupEscape;
    if (method < 0) return -2;
    g_settings.HANGUP = method;
    return 0;
  }
  if (std::strncmp(line, "LINE:", 5) == 0) {
    const char* value = line + 5;
    while (IsWhitespace(*value)) ++value;
    LineSettings parsed;
    if (*value && ParseLineSettings(value, &parsed) != 0) return -2;
    return SetSetting(g_settings.LINE, value);
  }
  if (std::strncmp(line, "RADIUSMA:", 9) == 0) {
    const char* value = line + 9;
    while (IsWhitespace(*value)) ++value;
    if (!*value || strcasecmp(value, "required") == 0) {
      g_settings.RADIUSMA = kRadiusMaRequired;
    } else if (strcasecmp(value, "optional") == 0) {
      g_settings.RADIUSMA = kRadiusMaOptional;
    } else {
      return -2;
    }
    return 0;
  }
  *matched = false;
  return 0;
}

// Applies one folded, non-empty line. Returns -1 when memory ran out, -2 for a value that
// its key does not know.
int ApplyConfigLine(const char* line) {
  bool matched;
  int r = ApplyChoiceLine(line, &matched);
  if (matched) return r;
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
  int number = 0;
  while ((r = ReadNormalizedLine(&file)) > 0) {
    ++number;
    if (LineBuffer[0] == '\0') continue;
    int applied = ApplyConfigLine(LineBuffer);
    if (applied != 0) {
      if (applied == -2) ConsolePrint("\r\nVELDAN: Unknown value in line %d of %s: %s\r\n", number, path, LineBuffer);
      CloseInputFile(&file);
      return -1;
    }
  }
  if (CloseInputFile(&file) != 0) return -1;
  return r < 0 ? -1 : 0;
}
