#include "tools/modemsim/telnet_codec.h"

namespace {

// What the server does itself: echo (the line's program does it), no go-ahead, and 8-bit data.
bool WeMay(uint8_t option) {
  return option == TelnetCodec::kBinary || option == TelnetCodec::kEcho || option == TelnetCodec::kSuppressGoAhead;
}

// What the client may do. Not ECHO: with both sides echoing, every key would go round for ever.
bool TheyMay(uint8_t option) { return option == TelnetCodec::kBinary || option == TelnetCodec::kSuppressGoAhead; }

void Say(uint8_t verb, uint8_t option, std::string* replies) {
  *replies += static_cast<char>(TelnetCodec::kIac);
  *replies += static_cast<char>(verb);
  *replies += static_cast<char>(option);
}

}  // namespace

std::string TelnetCodec::Greeting() {
  std::string out;
  for (uint8_t option : {kEcho, kSuppressGoAhead}) {
    if (options_[option].we || options_[option].we_asked) continue;
    options_[option].we_asked = true;
    Say(kWill, option, &out);
  }
  return out;
}

void TelnetCodec::Negotiate(uint8_t verb, uint8_t option, std::string* replies) {
  Option& o = options_[option];
  switch (verb) {
    case kDo:
      if (o.we) break;  // already so: an answer would start a loop
      if (o.we_asked) {
        o.we = true;  // the answer to our offer
        o.we_asked = false;
      } else if (WeMay(option)) {
        o.we = true;
        Say(kWill, option, replies);
      } else {
        Say(kWont, option, replies);
      }
      break;
    case kDont:
      if (o.we) {
        o.we = false;
        Say(kWont, option, replies);
      }
      o.we_asked = false;  // our offer refused
      break;
    case kWill:
      if (o.they) break;
      if (o.they_asked) {
        o.they = true;
        o.they_asked = false;
      } else if (TheyMay(option)) {
        o.they = true;
        Say(kDo, option, replies);
      } else {
        Say(kDont, option, replies);
      }
      break;
    case kWont:
      if (o.they) {
        o.they = false;
        Say(kDont, option, replies);
      }
      o.they_asked = false;
      break;
  }
}

void TelnetCodec::Data(uint8_t c, std::string* out) {
  if (after_cr_) {
    after_cr_ = false;
    if (c == '\0' || c == '\n') return;  // the second half of a line end
  }
  *out += static_cast<char>(c);
  after_cr_ = c == '\r' && !options_[kBinary].they;
}

std::string TelnetCodec::FromClient(const char* data, size_t n, std::string* replies) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = static_cast<uint8_t>(data[i]);
    switch (state_) {
      case State::kData:
        if (c == kIac) {
          state_ = State::kIac;
        } else {
          Data(c, &out);
        }
        break;
      case State::kIac:
        state_ = State::kData;
        if (c == kIac) {
          Data(c, &out);
        } else if (c >= kWill) {
          verb_ = c;
          state_ = State::kOption;
        } else if (c == kSb) {
          state_ = State::kSub;
        }
        // Any other command (NOP, BRK, IP, AYT, GA, ...) means nothing on a modem line.
        break;
      case State::kOption:
        Negotiate(verb_, c, replies);
        state_ = State::kData;
        break;
      case State::kSub:
        // Only options the server refused could be subnegotiated: the contents are dropped.
        if (c == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        // IAC SE ends it, IAC IAC is a 0xFF inside it.
        state_ = c == kSe ? State::kData : State::kSub;
        break;
    }
  }
  return out;
}

std::string TelnetCodec::ToClient(const std::string& data) const {
  std::string out;
  out.reserve(data.size() + data.size() / 16);
  bool binary = options_[kBinary].we;
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    out += c;
    if (static_cast<uint8_t>(c) == kIac) {
      out += c;
    } else if (c == '\r' && !binary && (i + 1 == data.size() || data[i + 1] != '\n')) {
      // A CR alone is CR NUL on the wire. At the end of the data the next byte is not known yet:
      // CR NUL LF shows the same as CR LF.
      out += '\0';
    }
  }
  return out;
}
