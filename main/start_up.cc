#include "main/start_up.h"

#include <cstring>

#include "main/call_sequence.h"
#include "main/failure_pause.h"
#include "platform/console.h"
#include "settings/config_file.h"
#include "settings/settings.h"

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
  // Under the service manager a failed port or modem waits here before the restart.
  return PauseAfterFailure(RunCall());
}
