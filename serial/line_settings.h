// The port's speed and flow control, as the LINE key gives them: "115200 crtscts".
//
// A speed in bits per second, then optionally one of "crtscts" (RTS/CTS handshake), "xonxoff"
// (XON/XOFF in both directions) or "none"; without a word the flow control stays as it is.
// Without LINE at all the port keeps what the system configured for it.
#pragma once

struct LineSettings {
  long speed = 0;
  int flow = -1;  // one of the LINE_FLOW_* values of platform_calls.h
};

// Parses text (already whitespace-folded). Returns 0, or -1 when it is not a positive decimal
// speed with an optional known flow word.
int ParseLineSettings(const char* text, LineSettings* out);

// Parses HANGUP's value: "escape" or "dtr", in any case. Returns the HangupMethod, or -1.
int ParseHangupMethod(const char* text);
