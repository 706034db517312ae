#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/platform_calls.h"

void ConsolePrint(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    g_platform.ConsoleWrite(small, static_cast<size_t>(n));
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), format, again);
    g_platform.ConsoleWrite(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}
