#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform_calls.h"

namespace {

bool g_plain_lines = false;
// Whether the plain output stands at the start of a line: an LF there would make an empty
// line. Kept across messages, which often end one line and start the next.
bool g_at_line_start = true;

void Write(const char* text, size_t size) {
  if (!g_plain_lines) {
    g_platform.ConsoleWrite(text, size);
    return;
  }
  std::string plain;
  plain.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\a') continue;
    if (c == '\n') {
      if (g_at_line_start) continue;
      g_at_line_start = true;
    } else {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = '?';
      g_at_line_start = false;
    }
    plain += c;
  }
  if (!plain.empty()) g_platform.ConsoleWrite(plain.data(), plain.size());
}

}  // namespace

void SetConsoleForJournal(bool on) {
  g_plain_lines = on;
  g_at_line_start = true;
}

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
    Write(small, static_cast<size_t>(n));
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), format, again);
    Write(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}
