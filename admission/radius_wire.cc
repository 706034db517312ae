/*
 * Turns name and value pairs into escaped text lines and back. WireLine writes one line and its
 * callers join several; ParseWire splits such text at newlines, then undoes the escapes, and
 * WireValue searches the result. Splitting first works because an escaped value holds no raw
 * newline.
 */
#include "admission/radius_wire.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    // Two digits must follow: "%4" fails as 0 + 2 >= 2, while "%41" passes and gives "A".
    if (i + 2 >= in.size()) return false;
    int hi = HexDigit(in[i + 1]);
    int lo = HexDigit(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace

std::string WireLine(const std::string& name, const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  // Room for the escaped value at once: a secret leaves no copy in memory given back.
  std::string line;
  // At worst each value byte becomes three, plus "=" and the newline.
  line.reserve(name.size() + 1 + 3 * value.size() + 1);
  line += name;
  line += '=';
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    // Unsigned, bytes from 0x80 up stay out of the control range and pass unchanged; a newline,
    // 0x0A, becomes "%0A".
    if (b < 0x20 || b == 0x7f || c == '%') {
      line += '%';
      line += kHex[b >> 4];
      line += kHex[b & 15];
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

WireFields ParseWire(const std::string& message) {
  WireFields fields;
  size_t at = 0;
  while (at < message.size()) {
    size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(at, end - at);
    at = end + 1;
    size_t eq = line.find('=');
    std::string value;
    if (eq == std::string::npos || eq == 0 || !Unescape(line.substr(eq + 1), &value)) continue;
    fields.emplace_back(line.substr(0, eq), value);
  }
  return fields;
}

// The result points into fields, so it lasts only while that vector lives unchanged.
const std::string* WireValue(const WireFields& fields, const std::string& name) {
  for (const auto& f : fields) {
    if (f.first == name) return &f.second;
  }
  return nullptr;
}

std::string ChallengeReply(const RadiusChallenge& challenge) {
  std::string out = WireLine("result", "challenge") +
                    WireLine("Reply-Message", challenge.message.substr(0, kChallengeMessageMax));
  if (!challenge.state.empty()) out += WireLine("State", challenge.state);
  return out;
}

// Fills challenge even when it returns false; an absent field reads as empty.
bool ReadChallenge(const WireFields& reply, RadiusChallenge* challenge) {
  const std::string* message = WireValue(reply, "Reply-Message");
  const std::string* state = WireValue(reply, "State");
  challenge->message = message ? *message : "";
  challenge->state = state ? *state : "";
  return challenge->message.size() <= kChallengeMessageMax && challenge->state.size() <= kChallengeStateMax;
}
