#include "log/event_log.h"

#include <cstring>
#include <string>

#include "log/event_journal.h"
#include "platform/console.h"
#include "platform/failure_reason.h"
#include "platform/platform_calls.h"
#include "settings/settings.h"
#include "settings/text_rules.h"
#include "templates/template.h"

std::FILE* LogStream = nullptr;

namespace {

// The log file's name as opened, for the console line when a write fails.
std::string g_log_name;
bool g_write_failure_shown = false;

}  // namespace

int OpenLog() {
  g_write_failure_shown = false;
  if (!g_settings.FILE) return 0;
  const char* name = ExpandTemplate(g_settings.FILE->c_str(), TemplatePurpose::FileName);
  if (!name) {
    SetFailureReason("the log file's name from FILE: %s is refused", g_settings.FILE->c_str());
    return -1;
  }
  g_log_name = name;
  // Close-on-exec, so the link programs do not inherit the log.
  int fd = g_platform.AppendFile(name);
  if (fd < 0) {
    SetFailureReasonFromError(name);
    return -1;
  }
  LogStream = fdopen(fd, "ab");
  if (!LogStream) {
    SetFailureReason("%s: no memory for its buffer", name);
    g_platform.CloseFile(fd);
    return -1;
  }
  return 0;
}

int EventIncluded(char letter) {
  if (!g_settings.FILE || !g_settings.INCL) return 0;
  char wanted = UpperCase(letter);
  for (const char* p = g_settings.INCL->c_str(); *p; ++p) {
    if (UpperCase(*p) == wanted) return 1;
  }
  return 0;
}

int LogEvent(char letter) {
  JournalEvent(letter);  // under the journal, also there; its own failure is no log failure
  if (!EventIncluded(letter) || !LogStream || !g_settings.LOGS) return 0;
  const char* line = ExpandTemplate(g_settings.LOGS->c_str(), TemplatePurpose::Text);
  if (!line) return -1;
  size_t n = std::strlen(line);
  bool ok = std::fwrite(line, 1, n, LogStream) == n && std::fwrite("\r\n", 1, 2, LogStream) == 2;
  // Flushed at once: a line left in the buffer is lost when the process is killed, and would
  // be written twice by a forked child that flushes its copy.
  ok = std::fflush(LogStream) == 0 && ok;
  if (!ok && !g_write_failure_shown) {
    // Once a run: a full disk would otherwise repeat it for every event.
    g_write_failure_shown = true;
    ConsolePrint("\r\nVELDAN: Error writing log file %s!\r\n", g_log_name.c_str());
  }
  return ok ? 0 : -1;
}

int LogEventWith(const char* message, char letter) {
  g_settings.EventMessage = message;
  return LogEvent(letter);
}

int CloseLog() {
  if (!LogStream) return 0;
  int r = std::fclose(LogStream);
  LogStream = nullptr;
  return r == 0 ? 0 : -1;
}
