// A text from outside (the name a caller typed, the number the phone network sent, the speed
// the modem named) as the log file and the journal show it.
//
// Whoever reads the log must see what was sent, and nothing that acts on the reader: a line
// feed would start a forged line, ESC (and 0x9B, which 8-bit terminals take for ESC [) would
// drive the reader's terminal, and the Unicode bidirectional controls would make a viewer show
// the rest of the line reversed or reordered. Each such control becomes one "?":
// - the C0 controls 0x00 to 0x1F and DEL 0x7F;
// - the C1 controls, as single bytes 0x80 to 0x9F and in UTF-8 (0xC2 0x80 to 0xC2 0x9F);
// - in UTF-8, the bidirectional marks and embeddings: U+061C, U+200E, U+200F, U+202A to
//   U+202E, U+2066 to U+2069, and the line and paragraph separators U+2028 and U+2029, which
//   viewers take for line breaks.
// Letters of other alphabets in UTF-8, and Latin-1 bytes from 0xA0 up, stay as they are.
#pragma once

#include <string>

// The text as logs show it.
std::string TextForLog(const std::string& text);
