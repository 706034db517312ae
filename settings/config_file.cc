#include "settings/config_file.h"

#include <errno.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/console.h"
#include "platform/error_text.h"
#include "platform/input_file.h"
#include "platform/platform_calls.h"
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
    {"CALLBACK:", &Settings::CALLBACK, nullptr}, {"DIAL:", &Settings::DIAL, nullptr},
    {"CBDELAY:", nullptr, &Settings::CBDELAY}, {"CBTRIES:", nullptr, &Settings::CBTRIES},
    {"CBPAUSE:", nullptr, &Settings::CBPAUSE},
};

// HANGUP, LINE and RADIUSMA take one of a few words; they are tried before the table.
const char* const kChoiceKeys[] = {"HANGUP:", "LINE:", "RADIUSMA:"};

// Keys whose value is one of a few words; an unknown word makes the file invalid. Returns 0,
// -1 when memory ran out, -2 for an unknown word; *matched tells whether it was such a key.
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

// The key a folded line starts with, the first match deciding, or nullptr.
const char* LineKey(const char* line) {
  for (const char* key : kChoiceKeys) {
    if (std::strncmp(line, key, std::strlen(key)) == 0) return key;
  }
  for (const ConfigKey& k : kKeys) {
    if (std::strncmp(line, k.key, std::strlen(k.key)) == 0) return k.key;
  }
  return nullptr;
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

void SetError(ConfigReadError* error, int line, std::string text) {
  if (!error) return;
  error->line = line;
  error->text = std::move(text);
}

// What a failed open or read says; a folder opens but cannot be read.
std::string FileErrorText(const char* what, int err) {
  if (err == EISDIR) return "it is a folder, not a file";
  return std::string(what) + ": " + ErrorText(err);
}

}  // namespace

// Built from the two tables, so that a new key is known to every reader of the list.
const std::vector<const char*> kConfigKeys = [] {
  std::vector<const char*> keys(std::begin(kChoiceKeys), std::end(kChoiceKeys));
  for (const ConfigKey& k : kKeys) {
    if (std::find_if(keys.begin(), keys.end(), [&](const char* key) { return std::strcmp(key, k.key) == 0; }) ==
        keys.end()) {
      keys.push_back(k.key);
    }
  }
  return keys;
}();

int ConfigKeyTakesNumber(const char* key) {
  for (const ConfigKey& k : kKeys) {
    if (std::strcmp(k.key, key) == 0) return k.number ? 1 : 0;
  }
  return 0;
}

int ReadConfigFile(const char* path, ConfigReadError* error, ConfigObserver* observer) {
  InputFile file;
  g_last_error = 0;
  if (OpenInputFile(&file, path) != 0) {
    SetError(error, 0, FileErrorText("cannot open it", g_last_error));
    return -1;
  }
  int r;
  int number = 0;
  bool refused = false;
  while ((r = ReadNormalizedLine(&file)) > 0) {
    ++number;
    if (LineBuffer[0] == '\0') continue;
    if (observer) observer->OnLine(number, LineBuffer, LineKey(LineBuffer));
    int applied = ApplyConfigLine(LineBuffer);
    if (applied == -2 && observer) {
      observer->OnUnknownValue(number, LineBuffer);
      if (!refused) SetError(error, number, "");
      refused = true;
      continue;
    }
    if (applied != 0) {
      if (applied == -2) {
        ConsolePrint("\r\nVELDAN: Unknown value in line %d of %s: %s\r\n", number, path, LineBuffer);
        SetError(error, number, "");
      } else {
        SetError(error, number, "out of memory");
      }
      CloseInputFile(&file);
      return -1;
    }
  }
  if (r < 0) {
    if (file.failed) {
      SetError(error, g_last_error == EISDIR ? 0 : number + 1, FileErrorText("cannot read it", g_last_error));
    } else {
      SetError(error, number + 1, "the line is longer than " + std::to_string(kFoldedLineLimit - 1) + " characters");
    }
  }
  if (CloseInputFile(&file) != 0) {
    if (r >= 0) SetError(error, 0, FileErrorText("cannot close it", g_last_error));
    return -1;
  }
  return r < 0 || refused ? -1 : 0;
}
