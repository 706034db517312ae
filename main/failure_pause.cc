#include "main/failure_pause.h"

#include <cstdio>
#include <cstdlib>

#include "main/call_sequence.h"
#include "platform/console.h"
#include "platform/platform_calls.h"
#include "platform/service_notify.h"

namespace {

constexpr long kLongestPause = 86400;
constexpr char kPauseVariable[] = "VELDAN_FAILURE_PAUSE";

}  // namespace

long FailurePauseSeconds() {
  const char* text = std::getenv(kPauseVariable);
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  char* end = nullptr;
  long seconds = std::strtol(text, &end, 10);
  if (*end != '\0' || seconds < 1 || seconds > kLongestPause) return 0;
  return seconds;
}

int PauseAfterFailure(int code) {
  if (code != kPortFailedExitCode && code != kModemFailedExitCode && code != kWaitFailedExitCode &&
      code != kPassingFailureExitCode)
    return code;
  long seconds = FailurePauseSeconds();
  if (seconds == 0) return code;
  if (g_platform.StopSignal() == 0) {
    ConsolePrint("\r\nVELDAN: Pausing %ld seconds before exit (%s).\r\n", seconds, kPauseVariable);
    // The line never became ready, so the service manager's start time-out still runs: it is
    // moved past the pause (else a long pause would end in a time-out and a restart at once),
    // and the status says why the line waits.
    char report[128];
    std::snprintf(report, sizeof report, "EXTEND_TIMEOUT_USEC=%lld\nSTATUS=pausing %ld seconds after a failure",
                  (seconds + 10) * 1000000LL, seconds);
    NotifyService(report);
    g_platform.SleepMs(static_cast<int>(seconds * 1000));
  }
  if (g_platform.StopSignal() != 0) {
    ConsolePrint("\r\nVELDAN: Stopped by signal %d.\r\n", g_platform.StopSignal());
    return kStoppedExitCode;
  }
  return code;
}
