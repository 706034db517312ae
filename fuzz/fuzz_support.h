// Shared by the fuzz targets: a fresh scripted line for every input, and a check that stops
// the fuzzer with a message when a property does not hold.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/fake_line.h"

#define FUZZ_CHECK(cond, what)                                            \
  do {                                                                    \
    if (!(cond)) {                                                        \
      std::fprintf(stderr, "property broken: %s (%s)\n", what, #cond);    \
      std::abort();                                                       \
    }                                                                     \
  } while (0)

// Splits the fuzzer's bytes at the first occurrences of separator into up to n parts.
inline std::string TakePart(const uint8_t*& data, size_t& size, char separator = '\0') {
  std::string part;
  while (size > 0) {
    char c = static_cast<char>(*data++);
    --size;
    if (c == separator) break;
    part += c;
  }
  return part;
}
