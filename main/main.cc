// veldan: guards one dial-in telephone line. See main/start_up.h.
#include <csignal>

#include "main/start_up.h"
#include "platform/journal.h"
#include "platform/login_records.h"
#include "platform/platform_calls.h"
#include "platform/service_notify.h"
#include "serial/port_lock.h"

int main(int argc, char** argv) {
  // A write to a line that hung up must fail with an error, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  // A SIGCHLD ignored by whoever started us would reap the link program before we could wait
  // for it and learn its exit code.
  std::signal(SIGCHLD, SIG_DFL);
  // SIGTERM, SIGINT and SIGHUP end the run cleanly (exit code 24).
  InstallStopSignals();
  // What the service manager and the system offer: the journal behind standard output, a
  // socket for status reports, the login record files.
  InitJournal();
  InitServiceNotify();
  InitLoginRecords();
  int code = VeldanMain(argc, argv);
  UnlockPort();  // whatever way the run ended, no lock of ours stays behind
  return code;
}
