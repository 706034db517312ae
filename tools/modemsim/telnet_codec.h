// The server side of a telnet connection (RFC 854, with the options of RFC 856, 857 and 858),
// between a caller's telnet client and the simulated phone line.
//
// A telnet client starts in line mode and echoes locally: the caller would see the login name
// twice and the password in clear. The server therefore offers ECHO and SUPPRESS-GO-AHEAD at
// once (Greeting); a client that accepts both goes to character mode and leaves the echo to the
// far end, which on a modem line is the program behind the modem.
//
// From the client, commands and subnegotiations are taken out of the data, IAC IAC becomes one
// 0xFF byte, and a line end (CR NUL or CR LF) reaches the line as CR. Towards the client every
// 0xFF is doubled and a CR that is not followed by LF goes out as CR NUL. BINARY may be turned
// on in either direction for 8-bit data (file transfers): that direction then keeps CR as it is.
//
// Negotiation follows RFC 1143: a request that changes nothing is not answered, so two peers
// can never answer each other for ever; options the server does not support are refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class TelnetCodec {
 public:
  static constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
  static constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3;

  // What the server sends first: IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD.
  std::string Greeting();

  // Takes n bytes from the client, which may end in the middle of a command or a line end.
  // Returns the caller's data for the line; answers to the client's requests are appended to
  // *replies and must be sent to it.
  std::string FromClient(const char* data, size_t n, std::string* replies);

  // Bytes for the line turned into bytes for the client.
  std::string ToClient(const std::string& data) const;

  // The options in force: the server does it (we) or the client does (they).
  bool we_do(uint8_t option) const { return options_[option].we; }
  bool they_do(uint8_t option) const { return options_[option].they; }

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac };
  struct Option {
    bool we = false, we_asked = false;      // we offered WILL and wait for the answer
    bool they = false, they_asked = false;  // we asked DO and wait for the answer
  };
  void Negotiate(uint8_t verb, uint8_t option, std::string* replies);
  void Data(uint8_t c, std::string* out);

  State state_ = State::kData;
  uint8_t verb_ = 0;       // WILL, WONT, DO or DONT waiting for its option byte
  bool after_cr_ = false;  // the last data byte was a CR: a NUL or LF after it is dropped
  std::array<Option, 256> options_{};
};
