#include "platform/failure_reason.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "log/log_text.h"
#include "platform/console.h"
#include "platform/error_text.h"
#include "platform/platform_calls.h"

namespace {

std::string g_reason;

}  // namespace

void ClearFailureReason() {
  g_reason.clear();
  g_last_error = 0;
}

void SetFailureReason(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A reason often holds outside text: a file name made from the caller's login name, the
  // modem's last line. It goes to the console and the journal as logs show such text.
  g_reason = n < 0 ? "" : TextForLog(text);
}

void SetFailureReasonFromError(const char* object) { SetFailureReason("%s: %s", object, ErrorText(g_last_error)); }

const char* FailureReason() { return g_reason.c_str(); }

void PrintFailureReason() {
  if (g_reason.empty()) return;
  ConsolePrint("\r\nVELDAN: %s\r\n", g_reason.c_str());
  g_reason.clear();
}
