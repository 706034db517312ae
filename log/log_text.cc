#include "log/log_text.h"

namespace {

bool Continuation(unsigned char b) { return b >= 0x80 && b <= 0xbf; }

// Length of the well-formed UTF-8 sequence that starts at p (a multi-byte one: 2 to 4), or 0.
// The text's NUL ends a sequence cut short, so p may be read up to its fourth byte.
int Utf8Length(const unsigned char* p) {
  if (p[0] >= 0xc2 && p[0] <= 0xdf) return Continuation(p[1]) ? 2 : 0;
  if (p[0] >= 0xe0 && p[0] <= 0xef) {
    if (p[0] == 0xe0 && p[1] < 0xa0) return 0;  // overlong
    if (p[0] == 0xed && p[1] > 0x9f) return 0;  // a UTF-16 surrogate
    return Continuation(p[1]) && Continuation(p[2]) ? 3 : 0;
  }
  if (p[0] >= 0xf0 && p[0] <= 0xf4) {
    if ((p[0] == 0xf0 && p[1] < 0x90) || (p[0] == 0xf4 && p[1] > 0x8f)) return 0;
    return Continuation(p[1]) && Continuation(p[2]) && Continuation(p[3]) ? 4 : 0;
  }
  return 0;
}

// The code point of a well-formed sequence of n bytes.
unsigned CodePoint(const unsigned char* p, int n) {
  unsigned c = p[0] & (n == 2 ? 0x1f : n == 3 ? 0x0f : 0x07);
  for (int i = 1; i < n; ++i) c = (c << 6) | (p[i] & 0x3f);
  return c;
}

bool ControlCodePoint(unsigned c) {
  return (c >= 0x80 && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f || c == 0x2028 ||
         c == 0x2029 || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string TextForLog(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.c_str());
  for (size_t i = 0; i < text.size();) {
    if (int n = Utf8Length(bytes + i)) {
      if (ControlCodePoint(CodePoint(bytes + i, n))) {
        shown += '?';
      } else {
        shown.append(text, i, static_cast<size_t>(n));
      }
      i += static_cast<size_t>(n);
      continue;
    }
    unsigned char c = bytes[i];
    shown += c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) ? '?' : static_cast<char>(c);
    ++i;
  }
  return shown;
}
