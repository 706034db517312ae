#include "settings/line_reader.h"

#include <cstring>

#include "settings/text_rules.h"

char LineBuffer[kLineBufferSize];

int ReadNormalizedLine(InputFile* file) {
  std::memset(LineBuffer, 0, sizeof LineBuffer);
  int stored = 0;
  int consumed = 0;
  bool pending_space = false;
  for (;;) {
    // Checked before every read, the final LF's too: 509 folded characters is the most.
    if (stored >= kFoldedLineLimit) return -1;
    char c;
    int r = ReadInputByte(file, &c);
    if (r < 0) return -1;
    if (r == 0) return consumed;
    ++consumed;
    if (c == '\n') return consumed;
    if (IsWhitespace(c)) {
      if (stored > 0) pending_space = true;
      continue;
    }
    if (pending_space) {
      LineBuffer[stored++] = ' ';
      pending_space = false;
    }
    // At most 511 bytes are stored (509, a space and one more), so byte 511 stays NUL.
    LineBuffer[stored++] = c;
  }
}
