/*
 * Keeps the process-wide settings record and fills its default texts through the same setter that
 * later overrides use, so both follow one whitespace rule.
 */
#include "settings/settings.h"

#include <new>

#include "settings/text_rules.h"

Settings g_settings;

int SetSetting(SettingString& slot, const char* text) {
  // Emptied first, so null, blank or failed input leaves it absent; text must not point into this
  // slot's own string.
  slot.reset();
  if (!text) return 0;
  while (IsWhitespace(*text)) ++text;
  if (!*text) return 0;
  try {
    // Trailing whitespace stays: "  ATZ " is stored as "ATZ ".
    slot.emplace(text);
  } catch (const std::bad_alloc&) {
    slot.reset();
    return -1;
  }
  return 0;
}

int InitDefaults() {
  struct Default {
    SettingString Settings::*field;
    const char* text;
  };
  static const Default kDefaults[] = {
      {&Settings::PORT, "com1"},          {&Settings::TASK, "1"},
      {&Settings::BAUD, "57600"},         {&Settings::INIT, "ATZ"},
      {&Settings::LIST, "users.dat"},     {&Settings::HELO, "welcome.txt"},
      {&Settings::RingText, "RING"},      {&Settings::AnswerCommand, "ATA"},
      {&Settings::EscapeSequence, "+++"}, {&Settings::AttentionCommand, "AT"},
      {&Settings::HangupCommand, "ATH0"},       {&Settings::LOCK, "/var/lock"},
      {&Settings::DIAL, "ATDT"},
  };
  for (const Default& d : kDefaults) {
    if (SetSetting(g_settings.*d.field, d.text) != 0) return -1;
  }
  return 0;
}

// Numbers regain their member initialisers, but texts become absent until InitDefaults runs again.
void ResetSettings() { g_settings = Settings(); }
