/*
 * Turns setting text into numbers, taking the whole text or refusing it with -1; flow words and
 * hang-up methods match in any case.
 */
#include "serial/line_settings.h"

#include <strings.h>

#include <cstring>

#include "platform/platform_calls.h"
#include "settings/settings.h"

int ParseLineSettings(const char* text, LineSettings* out) {
  if (!text) return -1;
  const char* p = text;
  long speed = 0;
  if (*p < '0' || *p > '9') return -1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    speed = speed * 10 + (*p - '0');
    // Tested after each digit, so speed peaks at 1000000009 and cannot overflow even a 32-bit
    // long.
    if (speed > 100000000) return -1;
  }
  if (speed <= 0) return -1;
  int flow = LINE_FLOW_UNCHANGED;
  if (*p == ' ') {
    ++p;
    struct Word {
      const char* name;
      int flow;
    } const kWords[] = {{"crtscts", LINE_FLOW_RTSCTS}, {"xonxoff", LINE_FLOW_XONXOFF}, {"none", LINE_FLOW_NONE}};
    // -2 marks no match; the whole rest is compared, so a second or trailing blank is refused.
    flow = -2;
    for (const Word& w : kWords) {
      if (strcasecmp(p, w.name) == 0) flow = w.flow;
    }
    if (flow == -2) return -1;
  } else if (*p != '\0') {
    return -1;
  }
  // Reached only once everything has parsed: a refused text leaves *out untouched.
  out->speed = speed;
  out->flow = flow;
  return 0;
}

int ParseHangupMethod(const char* text) {
  if (!text) return -1;
  if (strcasecmp(text, "escape") == 0) return kHangupEscape;
  if (strcasecmp(text, "dtr") == 0) return kHangupDtr;
  return -1;
}
