#include "main/start_up.h"

#include <cstring>
#include <string>

#include "admission/radius_client.h"
#include "main/call_sequence.h"
#include "main/failure_pause.h"
#include "platform/console.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "templates/template.h"

namespace {

// A login name placed inside the operator's own quotes would end them and become shell syntax:
// such a PPP or BBS line is refused before the line is ever answered. Returns 0 or -1.
int CheckCommandTemplates() {
  const struct {
    const char* key;
    const SettingString& tmpl;
  } commands[] = {{"PPP", g_settings.PPP}, {"BBS", g_settings.BBS}, {"APPP", g_settings.APPP}};
  for (const auto& c : commands) {
    if (c.tmpl && !LoginNameStandsBare(c.tmpl->c_str())) {
      ConsolePrint("\r\nVELDAN: %s: %%L and %%N must stand outside quotes; they are quoted for the shell: %s\r\n",
                   c.key, c.tmpl->c_str());
      return -1;
    }
  }
  return 0;
}

}  // namespace

int VeldanMain(int argc, char** argv) {
  int args = argc - 1;
  if (args != 1 && args != 2) {
    ConsolePrint("\a\a\r\nUSE: VELDAN Config.cfg [-o[speed]]\r\n");
    return 10;
  }
  if (args == 2) {
    if (std::strncmp(argv[2], "-o", 2) != 0) {
      ConsolePrint(
          "\a\a\r\nUSE: VELDAN Config.cfg -o[speed]\r\n"
          "The -o Option tells VELDAN that the caller is already on line.\r\n"
          "No other options are supported in this version.\r\n");
      return 10;
    }
    g_settings.CallerOnLine = 1;
    if (SetSetting(g_settings.CallerSpeed, argv[2] + 2) != 0) {
      ConsolePrint("\r\nCouldn't capture caller's speed!\r\n");
      return 11;
    }
  }
  if (InitDefaults() != 0) {
    ConsolePrint("\r\nCouldn't initialize defaults!\r\n");
    return 11;
  }
  if (ReadConfigFile(argv[1]) != 0) {
    ConsolePrint("\r\nVELDAN: Invalid configuration file: %s\r\n", argv[1]);
    return 12;
  }
  if (CheckCommandTemplates() != 0) {
    ConsolePrint("\r\nVELDAN: Invalid configuration file: %s\r\n", argv[1]);
    return 12;
  }
  std::string reason;
  if (g_settings.RADIUS && CheckRadiusConfig(&reason) != 0) {
    ConsolePrint("\r\nVELDAN: Invalid RADIUS configuration %s: %s\r\n", g_settings.RADIUS->c_str(), reason.c_str());
    return 12;
  }
  // Under the service manager a failed port or modem waits here before the restart.
  return PauseAfterFailure(RunCall());
}
