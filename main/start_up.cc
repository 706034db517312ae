#include "main/start_up.h"

#include <cstring>
#include <string>

#include "admission/radius_client.h"
#include "main/call_sequence.h"
#include "main/failure_pause.h"
#include "platform/console.h"
#include "platform/platform_calls.h"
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

// The start-up check of the RADIUS configuration. Only a configuration found wrong ends the
// run with 12, which the service does not restart; a check that a stop signal cut short is
// a stop, and one that could not run (no process, no memory) is tried at the next start.
// Returns 0 or the run's exit code.
int CheckRadius() {
  std::string reason;
  const char* path = g_settings.RADIUS->c_str();
  switch (CheckRadiusConfig(&reason)) {
    case 0:
      break;
    case kRadiusCheckStopped:
      ConsolePrint("\r\nVELDAN: Stopped by signal %d.\r\n", g_platform.StopSignal());
      return kStoppedExitCode;
    case kRadiusCheckFailed:
      ConsolePrint("\r\nVELDAN: The RADIUS configuration %s could not be checked: %s\r\n", path, reason.c_str());
      return PauseAfterFailure(kPassingFailureExitCode);
    default:
      ConsolePrint("\r\nVELDAN: Invalid RADIUS configuration %s: %s\r\n", path, reason.c_str());
      return 12;
  }
  if (g_settings.RADIUSMA == kRadiusMaOptional) {
    ConsolePrint("\r\nVELDAN: Warning: RADIUSMA: optional takes RADIUS replies without a Message-Authenticator; "
                 "this line is open to forged replies (BlastRADIUS, CVE-2024-3596).\r\n");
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
  if (g_settings.RADIUS) {
    int code = CheckRadius();
    if (code != 0) return code;
  }
  // Under the service manager a failed port or modem waits here before the restart.
  return PauseAfterFailure(RunCall());
}
