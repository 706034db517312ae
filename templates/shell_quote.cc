#include "templates/shell_quote.h"

std::string ShellQuote(const char* text) {
  std::string quoted = "'";
  for (const char* p = text; *p; ++p) {
    if (*p == '\'') {
      quoted += "'\\''";
    } else {
      quoted += *p;
    }
  }
  quoted += '\'';
  return quoted;
}
