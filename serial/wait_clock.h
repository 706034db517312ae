// Time limits of the line's waits.
//
// A wait's limit is in whole seconds of the monotonic clock (a step of the calendar clock
// must not end a wait early or stretch it): it ends once the seconds elapsed since its start
// exceed the limit. So a limit of 0 waits until the clock's second changes,
// and a negative limit ends at once. Instead of polling, each wait asks how many
// milliseconds remain and lets the platform block that long for a byte.
#pragma once

#include <climits>

#include "platform/platform_calls.h"

// The monotonic clock in whole seconds.
inline long long NowSeconds() {
  long long ms = g_platform.MonotonicMs();
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// Milliseconds until a wait that started in second start_s with a limit of seconds is over;
// 0 or less when it is over. Capped to what one blocking read can take.
inline int MsLeft(long long start_s, long long seconds) {
  long long left = (start_s + seconds + 1) * 1000 - g_platform.MonotonicMs();
  if (left > INT_MAX) return INT_MAX;
  return left < 0 ? 0 : static_cast<int>(left);
}
