// The byte classes and the decimal reading that the whole program shares.
//
// Whitespace is space, tab, LF, VT, FF and CR; digits are 0 to 9; bytes 0x80 to 0xFF are
// neither, whatever the locale says. Upper-casing changes only a to z.
#pragma once

#include <cstdint>

inline bool IsWhitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Reads a decimal integer: leading whitespace skipped, one optional "+" or "-", then digits up
// to the first other byte. No digit gives 0. There is no overflow check: the value wraps in
// 32-bit arithmetic. A null text reads as 0.
int32_t ReadDecimal(const char* text);
