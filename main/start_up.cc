#include "main/start_up.h"

#include <cstring>
#include <string>

#include "admission/lockout.h"
#include "admission/radius_client.h"
#include "main/call_sequence.h"
#include "main/config_check.h"
#include "main/failure_pause.h"
#include "main/start_checks.h"
#include "platform/console.h"
#include "platform/platform_calls.h"
#include "settings/config_file.h"
#include "settings/settings.h"

namespace {

const char kHelp[] =
    "Usage: veldan CONFIG-FILE [-o[SPEED]]\n"
    "       veldan --check CONFIG-FILE\n"
    "       veldan --unlock NUMBER|NAME\n"
    "       veldan --help | --version\n"
    "\n"
    "Guards one dial-in line: initialises the modem on the configured port, waits for a ring,\n"
    "answers, asks the caller's login name and password and hands the line to the PPP or BBS\n"
    "program. One run serves one call.\n"
    "\n"
    "  -o[SPEED]   a caller is already on line (at SPEED bit/s): no modem set-up, no answer\n"
    "  --check     read CONFIG-FILE as a run does and report, one line each, what is wrong\n"
    "              or doubtful; exit 0 clean, 1 warnings only, 12 when a run would refuse it\n"
    "  --unlock    clear the failed logins of a caller number or a login name from the\n"
    "              lockout state of this host's lines (\"\": callers without caller ID)\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Environment: VELDAN_DEVICE, the device the configuration's PORT must be (set by the\n"
    "unit veldan@.service); VELDAN_FAILURE_PAUSE, seconds to wait after a port or modem\n"
    "failure. See veldan(8) and veldan.cfg(5).\n";

// Options stand alone, as the first argument; every other command line keeps its meaning.
// Returns the exit code, or -1 when argv is no such option.
int RunOption(int args, char** argv) {
  if (args == 1 && std::strcmp(argv[1], "--help") == 0) {
    ConsolePrint("%s", kHelp);
    return 0;
  }
  if (args == 1 && std::strcmp(argv[1], "--version") == 0) {
    ConsolePrint("veldan %s\n", VELDAN_VERSION);
    return 0;
  }
  if (args == 2 && std::strcmp(argv[1], "--unlock") == 0) return UnlockKey(argv[2]);
  if (args == 2 && std::strcmp(argv[1], "--check") == 0) {
    if (InitDefaults() != 0) {
      ConsolePrint("\r\nCouldn't initialize defaults!\r\n");
      return 11;
    }
    return CheckConfiguration(argv[2]);
  }
  return -1;
}

// The second console line of a configuration file that cannot be used: why.
void PrintReadError(const ConfigReadError& error) {
  if (error.text.empty()) return;
  if (error.line > 0) {
    ConsolePrint("VELDAN: line %d: %s\r\n", error.line, error.text.c_str());
  } else {
    ConsolePrint("VELDAN: %s\r\n", error.text.c_str());
  }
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
  if (args >= 1) {
    int code = RunOption(args, argv);
    if (code >= 0) return code;
  }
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
  ConfigReadError error;
  if (ReadConfigFile(argv[1], &error) != 0) {
    ConsolePrint("\r\nVELDAN: Invalid configuration file: %s\r\n", argv[1]);
    PrintReadError(error);
    return 12;
  }
  const char* key;
  std::string reason;
  if (CheckCommandTemplates(&key, &reason) != 0) {
    ConsolePrint("\r\nVELDAN: %s\r\n", reason.c_str());
    ConsolePrint("\r\nVELDAN: Invalid configuration file: %s\r\n", argv[1]);
    return 12;
  }
  if (CheckPortIsTheDevice(&reason) != 0) {
    ConsolePrint("\r\nVELDAN: %s\r\n", reason.c_str());
    return 12;
  }
  if (g_settings.RADIUS) {
    int code = CheckRadius();
    if (code != 0) return code;
  }
  // Under the service manager a failed port or modem waits here before the restart.
  return PauseAfterFailure(RunCall());
}
