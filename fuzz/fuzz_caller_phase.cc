// A whole call through the seam, the fuzzer's bytes being what the modem sends and what the
// caller types.
//
// Input: the modem's answer to ATA, NUL, the caller's keys at "Login: ", NUL, the keys at
// "Password: ", NUL, flags (carrier drop, link program result).
#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "log/event_log.h"
#include "main/call_sequence.h"
#include "serial/serial_port.h"
#include "settings/settings.h"

namespace {

// What ReadCallerLine makes of keys: the line's text up to CR, or "" when there is no CR.
// Kept deliberately naive: it only has to say whether "pw" was typed as the whole line.
bool TypedExactly(const std::string& keys, const std::string& want) {
  size_t cr = keys.find('\r');
  if (cr == std::string::npos) return false;
  std::string line;
  for (size_t i = 0; i < cr; ++i) {
    char c = keys[i];
    if (c == '\b') {
      if (!line.empty()) line.pop_back();
    } else if (line.empty() && (c == ' ' || (c >= '\t' && c <= '\r'))) {
    } else {
      line += c;
    }
  }
  return line == want || line.substr(0, line.find('\0')) == want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string modem = TakePart(data, size);
  std::string login_keys = TakePart(data, size);
  std::string password_keys = TakePart(data, size);
  uint8_t flags = size > 0 ? data[0] : 0;
  FakeLine line;
  line.memory_files["users.dat"] = "ann,pw 10.0.0.1:10.0.0.2\nbob\n";
  line.memory_files["welcome.txt"] = "Welcome\x1b[0m\r\n";
  SetSetting(g_settings.LIST, "users.dat");
  SetSetting(g_settings.HELO, "welcome.txt");
  SetSetting(g_settings.PPP, "ppp %L %C");
  SetSetting(g_settings.BBS, "bbs %L");
  g_settings.LTIM = g_settings.PTIM = 5;
  g_settings.ATIM = g_settings.ITIM = 3;
  line.command_result = flags & 1;
  line.ModemInit().Then("\r\nRING\r\n", 100).On("ATA\r", modem, 5);  // the modem says what it says
  line.On("Login: ", login_keys, 5);
  if (flags & 2) line.DropCarrierOn("Password: ", 5);
  else line.On("Password: ", password_keys, 5);
  line.ModemHangup();
  int code = RunCall();
  static const int kCodes[] = {0, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
  FUZZ_CHECK(std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes), "an exit code of the table");
  // A caller who did not type the stored password is never admitted as listed with one.
  bool ppp_for_ann = !line.commands.empty() && line.commands[0].rfind("ppp 'ann'", 0) == 0;
  if (ppp_for_ann) FUZZ_CHECK(TypedExactly(password_keys, "pw") && !(flags & 2), "ann typed her password");
  for (const std::string& c : line.commands) {
    FUZZ_CHECK(c.rfind("ppp '", 0) == 0 || c.rfind("bbs '", 0) == 0, "only the configured programs run");
  }
  FUZZ_CHECK(!line.device_open || code == 0, "the port is closed, but after an unconfirmed hang-up");
  FUZZ_CHECK(line.open_memory_files.empty(), "every file is closed");
  return 0;
}
