#include "settings/text_rules.h"

int32_t ReadDecimal(const char* text) {
  if (!text) return 0;
  while (IsWhitespace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Unsigned arithmetic wraps without undefined behaviour; the cast back is modular (C++20).
  uint32_t value = 0;
  while (IsDigit(*text)) value = value * 10u + static_cast<uint32_t>(*text++ - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}
