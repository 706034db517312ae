// veldan: guards one dial-in telephone line. See main/start_up.h.
#include <csignal>

#include "main/start_up.h"
#include "platform/platform_calls.h"
#include "serial/port_lock.h"

int main(int argc, char** argv) {
  // A write to a line that hung up must fail with an error, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGTERM, SIGINT and SIGHUP end the run cleanly (exit code 24).
  InstallStopSignals();
  int code = VeldanMain(argc, argv);
  UnlockPort();  // whatever way the run ended, no lock of ours stays behind
  return code;
}
