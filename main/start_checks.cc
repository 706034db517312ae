/*
 * Decides two refusals from settings already read: a command line that breaks the quoting rule,
 * and a PORT that is not the device named in the environment. The checks print nothing; they
 * return -1 and leave the wording in *message, so a run and the configuration check can each
 * present it.
 */
#include "main/start_checks.h"

#include <cstdlib>

#include "platform/platform_calls.h"
#include "platform/port_name.h"
#include "settings/settings.h"
#include "templates/template.h"

namespace {

// The path with its links resolved, or the path itself with a note when it cannot be.
std::string Resolved(const std::string& path, bool* ok) {
  char buf[4096];
  *ok = g_platform.ResolvePath(path.c_str(), buf, static_cast<int>(sizeof buf)) == 0;
  return *ok ? std::string(buf) : path;
}

}  // namespace

int CheckCommandTemplate(const char* key, const char* tmpl, std::string* message) {
  if (LoginNameStandsBare(tmpl)) return 0;
  *message = std::string(key) + ": %L and %N must stand outside quotes; they are quoted for the shell: " + tmpl;
  return -1;
}

int CheckCommandTemplates(const char** key, std::string* message) {
  const struct {
    const char* key;
    const SettingString& tmpl;
  } commands[] = {{"PPP", g_settings.PPP}, {"BBS", g_settings.BBS}, {"APPP", g_settings.APPP}};
  for (const auto& c : commands) {
    // An unset command is skipped; the first refused one ends the loop, so *message belongs to
    // *key.
    if (c.tmpl && CheckCommandTemplate(c.key, c.tmpl->c_str(), message) != 0) {
      *key = c.key;
      return -1;
    }
  }
  return 0;
}

int CheckPortIsTheDevice(std::string* message) {
  const char* device = std::getenv(kDeviceVariable);
  if (!device || !*device) return 0;
  std::string port = DevicePathForPort(SettingText(g_settings.PORT));
  bool device_ok, port_ok;
  std::string real_device = Resolved(device, &device_ok);
  std::string real_port = Resolved(port, &port_ok);
  // Both must resolve: Resolved hands back the unresolved path on failure, so equal text alone
  // would also accept a device that is not there.
  if (device_ok && port_ok && real_device == real_port) return 0;
  std::string shown = port_ok ? real_port : port + ", which does not exist";
  *message = std::string("PORT ") + ShownText(g_settings.PORT) + " is " + shown + ", not this line's device " +
             device + " (" + kDeviceVariable + ")";
  return -1;
}
