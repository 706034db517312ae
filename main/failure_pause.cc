#include "main/failure_pause.h"

#include <cstdlib>

#include "main/call_sequence.h"
#include "platform/console.h"
#include "platform/platform_calls.h"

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
  if (code != kPortFailedExitCode && code != kModemFailedExitCode) return code;
  long seconds = FailurePauseSeconds();
  if (seconds == 0) return code;
  if (g_platform.StopSignal() == 0) {
    ConsolePrint("\r\nVELDAN: Pausing %ld seconds before exit (%s).\r\n", seconds, kPauseVariable);
    g_platform.SleepMs(static_cast<int>(seconds * 1000));
  }
  if (g_platform.StopSignal() != 0) {
    ConsolePrint("\r\nVELDAN: Stopped by signal %d.\r\n", g_platform.StopSignal());
    return kStoppedExitCode;
  }
  return code;
}
