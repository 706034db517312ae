// A whole call through the seam, the fuzzer's bytes being what the modem sends and what the
// caller types.
//
// Input: the modem's answer to ATA, NUL, the caller's keys at "Login: ", NUL, the keys at
// "Password: ", NUL, flags (carrier drop, link program result).
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "log/event_log.h"
#include "main/call_sequence.h"
#include "serial/serial_port.h"
#include "settings/settings.h"

namespace {

// The caller's keys are one stream, whatever prompt they answer (a caller may type ahead).
// Returns the line read at the password prompt: blank lines repeat "Login:", the first other
// line is the login name, the next line the password. Empty when the stream has no such line.
// Kept deliberately naive: it only has to say whether "pw" was the whole line.
std::string PasswordLine(const std::string& keys) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : keys) {
    if (c == '\r') {
      lines.push_back(line.substr(0, line.find('\0')));
      line.clear();
    } else if (c == '\b') {
      if (!line.empty()) line.pop_back();
    } else if (!(line.empty() && (c == ' ' || (c >= '\t' && c <= '\r')))) {
      line += c;
    }
  }
  size_t i = 0;
  while (i < lines.size() && lines[i].empty()) ++i;
  return i + 1 < lines.size() ? lines[i + 1] : std::string();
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
  line.carrier_gone_at_start = (flags & 4) != 0;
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
  if (ppp_for_ann) FUZZ_CHECK(PasswordLine(login_keys + password_keys) == "pw", "ann typed her password");
  for (const std::string& c : line.commands) {
    FUZZ_CHECK(c.rfind("ppp '", 0) == 0 || c.rfind("bbs '", 0) == 0, "only the configured programs run");
  }
  FUZZ_CHECK(!line.program_on_dead_line, "no program starts on a line without a carrier");
  FUZZ_CHECK(!line.device_open || code == 0, "the port is closed, but after an unconfirmed hang-up");
  FUZZ_CHECK(line.open_memory_files.empty(), "every file is closed");
  return 0;
}
