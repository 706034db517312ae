#include "templates/template.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "admission/password_hash.h"
#include "log/log_text.h"
#include "platform/failure_reason.h"
#include "platform/platform_calls.h"
#include "serial/serial_port.h"
#include "settings/line_reader.h"
#include "settings/settings.h"
#include "settings/text_rules.h"
#include "templates/shell_quote.h"

namespace {

// Ordinary characters stop at index 509, macro values at 510; byte 511 always stays 0.
constexpr int kTextLimit = 510;

struct tm LocalNow() {
  time_t now = static_cast<time_t>(g_platform.NowMs() / 1000);
  struct tm local;
  std::memset(&local, 0, sizeof local);
  localtime_r(&now, &local);
  return local;
}

// Copies value at out while out <= 510, stopping at its NUL.
void CopyValue(const char* value, int& out) {
  for (const char* p = value; *p && out <= kTextLimit; ++p) LineBuffer[out++] = *p;
}

// Inserts a text that comes from outside (what the caller typed, what the phone network said
// the caller's number is). Returns false when it cannot be used for the purpose.
bool InsertOutsideText(const char* text, TemplatePurpose purpose, int& out) {
  switch (purpose) {
    case TemplatePurpose::Text:
      CopyValue(TextForLog(text).c_str(), out);  // no control acts on the log's reader
      return true;
    case TemplatePurpose::FileName:
      if (!LoginNameFitsFileName(text)) return false;
      CopyValue(text, out);
      return true;
    case TemplatePurpose::CommandLine: {
      // A leading "-" would reach the program as an option. A quoted text cut short would
      // leave the shell an open quote. Inside the operator's own quotes (or a value inserted
      // before it that opened some) our quotes would end theirs. All refused.
      if (text[0] == '-') return false;
      if (!BareForShell(LineBuffer, static_cast<size_t>(out))) return false;
      std::string quoted = ShellQuote(text);
      if (out + static_cast<int>(quoted.size()) > kTextLimit + 1) return false;
      CopyValue(quoted.c_str(), out);
      return true;
    }
  }
  return true;
}

// Inserts macro letter m. Returns false when an outside text cannot be used for the purpose.
bool InsertMacro(char m, TemplatePurpose purpose, int& out) {
  char number[32];
  const Settings& s = g_settings;
  switch (m) {
    case 'A': {
      struct tm t = LocalNow();
      std::snprintf(number, sizeof number, "%02d/%02d/%02d", t.tm_mon + 1, t.tm_mday, t.tm_year);
      CopyValue(number, out);
      return true;
    }
    case 'K': {
      struct tm t = LocalNow();
      std::snprintf(number, sizeof number, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
      CopyValue(number, out);
      return true;
    }
    case 'O':
      std::snprintf(number, sizeof number, "%d", ComHandle);
      CopyValue(number, out);
      return true;
    case 'B': if (s.BAUD) CopyValue(s.BAUD->c_str(), out); return true;
    case 'C':
      // The modem's word (or -o's argument): in a log line shown as the journal shows it.
      if (s.CallerSpeed) {
        CopyValue(purpose == TemplatePurpose::Text ? TextForLog(*s.CallerSpeed).c_str() : s.CallerSpeed->c_str(), out);
      }
      return true;
    case 'E': if (s.EventMessage) CopyValue(s.EventMessage, out); return true;
    case 'H': if (s.HOST) CopyValue(s.HOST->c_str(), out); return true;
    case 'I': if (s.IDLE) CopyValue(s.IDLE->c_str(), out); return true;
    case 'P': if (s.PORT) CopyValue(s.PORT->c_str(), out); return true;
    case 'T': if (s.TASK) CopyValue(s.TASK->c_str(), out); return true;
    case 'U': if (s.USER) CopyValue(s.USER->c_str(), out); return true;
    case 'S':
      if (!s.UserPassword) return true;
      if (purpose == TemplatePurpose::Text) {
        CopyValue(kPasswordMask, out);
      } else if (IsHashedPassword(s.UserPassword->c_str()) && purpose == TemplatePurpose::CommandLine) {
        // A hashed entry gives its hash (the typed password is never kept), quoted: its "$"
        // would mean something to the shell.
        CopyValue(ShellQuote(StoredHash(s.UserPassword->c_str())).c_str(), out);
      } else {
        CopyValue(StoredHash(s.UserPassword->c_str()), out);
      }
      return true;
    case 'L': return !s.LoginName || InsertOutsideText(s.LoginName->c_str(), purpose, out);
    case 'N': return !s.CallerNumber || InsertOutsideText(s.CallerNumber->c_str(), purpose, out);
    default:
      return true;
  }
}

bool IsMacroLetter(char m) { return m != '\0' && std::strchr("ABCEHIKLNOPSTU", m) != nullptr; }

}  // namespace

int LoginNameFitsFileName(const char* name) {
  if (std::strchr(name, '/') || std::strchr(name, '\\')) return 0;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 0;
  char first = UpperCase(name[0]);
  if (first >= 'A' && first <= 'Z' && name[1] == ':') return 0;
  return 1;
}

int LoginNameStandsBare(const char* tmpl) {
  for (const char* p = tmpl; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;  // "%%" is one "%", never a macro
    } else if ((UpperCase(p[1]) == 'L' || UpperCase(p[1]) == 'N') &&
               !BareForShell(tmpl, static_cast<size_t>(p - tmpl))) {
      return 0;
    }
  }
  return 1;
}

const char* ExpandTemplate(const char* tmpl, TemplatePurpose purpose) {
  std::memset(LineBuffer, 0, sizeof LineBuffer);
  int out = 0;
  bool pending_space = false;
  for (const char* p = tmpl; *p; ++p) {
    if (out >= kTextLimit) break;
    char c = *p;
    if (IsWhitespace(c)) {
      if (out > 0) pending_space = true;
      continue;
    }
    if (pending_space) {
      LineBuffer[out++] = ' ';
      pending_space = false;
      if (out >= kTextLimit) break;
    }
    if (c != '%') {
      LineBuffer[out++] = c;
      continue;
    }
    char m = UpperCase(p[1]);
    if (m == '%') {
      LineBuffer[out++] = '%';
      ++p;
    } else if (IsMacroLetter(m)) {
      ++p;
      if (!InsertMacro(m, purpose, out)) return nullptr;
    } else {
      // Not a macro: the "%" stays and the next byte is handled as an ordinary one.
      LineBuffer[out++] = '%';
    }
  }
  return LineBuffer;
}

const char* ExpandFileName(const char* tmpl) {
  const char* path = ExpandTemplate(tmpl, TemplatePurpose::FileName);
  if (!path) {
    SetFailureReason("%s: the file name is refused (a value put in holds /, \\, a drive, or is . or ..)", tmpl);
  }
  return path;
}
