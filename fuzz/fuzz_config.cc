// The configuration file reader, on any bytes.
#include "fuzz/fuzz_support.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "settings/text_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeLine line;
  line.memory_files["veldan.cfg"] = std::string(reinterpret_cast<const char*>(data), size);
  int r = ReadConfigFile("veldan.cfg");
  FUZZ_CHECK(r == 0 || r == -1, "result is 0 or -1");
  const Settings& s = g_settings;
  for (const SettingString* t : {&s.PORT, &s.TASK, &s.BAUD, &s.INIT, &s.HOST, &s.USER, &s.IDLE, &s.FILE, &s.INCL,
                                 &s.LOGS, &s.LIST, &s.HELO, &s.POST, &s.PPP, &s.BBS, &s.LOCK}) {
    if (!*t) continue;
    const std::string& v = **t;
    // Values are folded lines: never empty, no whitespace but single blanks, none in front.
    // (A NUL right after a blank ends the text there, which can leave one blank at the end.)
    FUZZ_CHECK(!v.empty() && v.size() <= 509, "value length");
    FUZZ_CHECK(!IsWhitespace(v.front()), "no whitespace in front");
    for (size_t i = 0; i < v.size(); ++i) {
      FUZZ_CHECK(v[i] == ' ' || !IsWhitespace(v[i]), "only blanks inside");
      FUZZ_CHECK(!(v[i] == ' ' && i + 1 < v.size() && v[i + 1] == ' '), "no blank runs");
    }
  }
  FUZZ_CHECK(line.open_memory_files.empty(), "the file is closed");
  return 0;
}
