#include "admission/failed_login.h"

#include "admission/lockout.h"
#include "log/event_journal.h"
#include "platform/login_records.h"
#include "serial/serial_port.h"
#include "settings/caller_number.h"
#include "settings/settings.h"

const char* LoginFailureReason(LoginFailure why) {
  switch (why) {
    case LoginFailure::WrongPassword:
      return "wrong-password";
    case LoginFailure::Refused:
      return "refused";
    case LoginFailure::TimedOut:
      return "timeout";
    case LoginFailure::LockedOut:
      return "locked-out";
  }
  return "";
}

void NoteFailedLogin(LoginFailure why) {
  const char* device = ComDevicePath();
  RecordFailedLogin(device, SettingText(g_settings.LoginName), CallerNumber());
  JournalLoginFailed(LoginFailureReason(why), LineNameForDevice(device));
  // A locked name's refusals do not lengthen its lock: its window ends as its failures age,
  // and the guesses it stops were never checked.
  CountFailedLogin(why != LoginFailure::LockedOut);
}
