// The telnet side of the simulator's door: what a client's bytes become on the line, what the
// line's bytes become on the wire, and what the server answers to the client's requests.
#include "tools/modemsim/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using T = TelnetCodec;

// A command: IAC and the given bytes.
std::string Iac(uint8_t a) { return "\xff"s + static_cast<char>(a); }
std::string Iac(uint8_t verb, uint8_t option) { return Iac(verb) + static_cast<char>(option); }

constexpr uint8_t kNop = 241, kIp = 244, kAyt = 246, kGa = 249, kStatus = 5, kTimingMark = 6, kTtype = 24,
                  kNaws = 31, kLinemode = 34;

// Feeds the reads to t one after the other; returns the line's bytes, the answers in *replies.
std::string Feed(TelnetCodec& t, const std::vector<std::string>& reads, std::string* replies) {
  std::string line;
  for (const std::string& r : reads) line += t.FromClient(r.data(), r.size(), replies);
  return line;
}

// A codec that has greeted its client (WILL ECHO, WILL SGA), as every connection starts.
TelnetCodec Greeted() {
  TelnetCodec t;
  t.Greeting();
  return t;
}

}  // namespace

TEST(TelnetCodec, GreetingOffersEchoAndSuppressGoAheadOnce) {
  TelnetCodec t;
  EXPECT_EQ(Iac(T::kWill, T::kEcho) + Iac(T::kWill, T::kSuppressGoAhead), t.Greeting());
  EXPECT_EQ("", t.Greeting());  // an offer is not made twice
  EXPECT_FALSE(t.we_do(T::kEcho));  // not before the client agrees
  std::string replies;
  Feed(t, {Iac(T::kDo, T::kEcho) + Iac(T::kDo, T::kSuppressGoAhead)}, &replies);
  EXPECT_EQ("", replies);  // an answer to an offer is not answered again
  EXPECT_TRUE(t.we_do(T::kEcho));
  EXPECT_TRUE(t.we_do(T::kSuppressGoAhead));
}

// The client's bytes, in the reads they came in, after the greeting: the line's bytes and the
// server's answers.
TEST(TelnetCodec, FromClient) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string line;
    std::string replies;
  } cases[] = {
      {"plain keys", {"bob"}, "bob", ""},
      {"IAC IAC is one 0xFF", {"a\xff\xff" "b"}, "a\xff" "b", ""},
      {"IAC IAC split over two reads", {"a\xff", "\xff" "b"}, "a\xff" "b", ""},
      {"CR NUL is CR", {"bob\r\0x"s}, "bob\rx", ""},
      {"CR LF is CR", {"bob\r\nx"}, "bob\rx", ""},
      {"CR NUL split over two reads", {"bob\r", "\0x"s}, "bob\rx", ""},
      {"CR LF split over two reads", {"bob\r", "\nx"}, "bob\rx", ""},
      {"CR then a key keeps both", {"\rx"}, "\rx", ""},
      {"two line ends", {"\r\0\r\n"s}, "\r\r", ""},
      {"a command between CR and NUL", {"\r" + Iac(kNop) + "\0"s}, "\r", ""},
      {"a NUL alone is a key", {"\0a"s}, "\0a"s, ""},
      {"LF alone is a key", {"a\nb"}, "a\nb", ""},
      {"commands are not data", {"a" + Iac(kNop) + "b" + Iac(kAyt) + Iac(kIp) + Iac(kGa) + "c"}, "abc", ""},
      {"a command split after IAC", {"a\xff", "\xf1" "b"}, "ab", ""},
      {"a subnegotiation is not data",
       {"a" + Iac(T::kSb) + "\x18\x00xterm"s + Iac(T::kSe) + "b"}, "ab", ""},
      {"a subnegotiation with IAC IAC inside, split",
       {"a" + Iac(T::kSb) + "\x18", "\xff", "\xffx\xff", "\xf0" "b"}, "ab", ""},
      {"the answers to the greeting", {Iac(T::kDo, T::kEcho) + Iac(T::kDo, T::kSuppressGoAhead)}, "", ""},
      {"a request split over three reads", {"\xff", "\xfd", "\x05"}, "", Iac(T::kWont, kStatus)},
      {"offers the server does not want are refused",
       {Iac(T::kWill, kTtype) + Iac(T::kWill, kNaws) + Iac(T::kWill, kLinemode)}, "",
       Iac(T::kDont, kTtype) + Iac(T::kDont, kNaws) + Iac(T::kDont, kLinemode)},
      {"requests the server does not support are refused",
       {Iac(T::kDo, kStatus) + Iac(T::kDo, kTimingMark)}, "", Iac(T::kWont, kStatus) + Iac(T::kWont, kTimingMark)},
      {"the client may not echo too: both would echo every key for ever",
       {Iac(T::kWill, T::kEcho)}, "", Iac(T::kDont, T::kEcho)},
      {"the client may suppress go-ahead, once",
       {Iac(T::kWill, T::kSuppressGoAhead) + Iac(T::kWill, T::kSuppressGoAhead)}, "",
       Iac(T::kDo, T::kSuppressGoAhead)},
      {"refusals of what is off are not answered",
       {Iac(T::kWont, kTtype) + Iac(T::kDont, kStatus) + Iac(T::kWont, T::kBinary)}, "", ""},
      {"the client refuses the echo offer: no answer",
       {Iac(T::kDont, T::kEcho) + Iac(T::kDont, T::kSuppressGoAhead)}, "", ""},
      {"the client turns the echo off after agreeing",
       {Iac(T::kDo, T::kEcho) + Iac(T::kDont, T::kEcho) + Iac(T::kDont, T::kEcho)}, "", Iac(T::kWont, T::kEcho)},
      {"binary both ways is agreed",
       {Iac(T::kDo, T::kBinary) + Iac(T::kWill, T::kBinary)}, "", Iac(T::kWill, T::kBinary) + Iac(T::kDo, T::kBinary)},
      {"binary from the client keeps CR NUL and CR LF",
       {Iac(T::kWill, T::kBinary) + "\r\0\r\n\xff\xff"s}, "\r\0\r\n\xff"s, Iac(T::kDo, T::kBinary)},
      {"binary only towards the client still turns CR NUL into CR",
       {Iac(T::kDo, T::kBinary) + "\r\0"s}, "\r", Iac(T::kWill, T::kBinary)},
      {"binary off again: CR NUL is CR again",
       {Iac(T::kWill, T::kBinary) + Iac(T::kWont, T::kBinary) + "\r\0"s}, "\r",
       Iac(T::kDo, T::kBinary) + Iac(T::kDont, T::kBinary)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetCodec t = Greeted();
    std::string replies;
    EXPECT_EQ(c.line, Feed(t, c.reads, &replies));
    EXPECT_EQ(c.replies, replies);
  }
}

// The line's bytes on the wire, after the client's bytes set the options.
TEST(TelnetCodec, ToClient) {
  struct Case {
    const char* name;
    std::string client;
    std::string data;
    std::string wire;
  } cases[] = {
      {"plain text", "", "Login: ", "Login: "},
      {"0xFF is doubled", "", "a\xff" "b\xff", "a\xff\xff" "b\xff\xff"},
      {"CR LF stays", "", "\r\nLogin: ", "\r\nLogin: "},
      {"a CR alone is CR NUL", "", "50%\r60%", "50%\r\0" "60%"s},
      {"a CR at the end is CR NUL", "", "50%\r", "50%\r\0"s},
      {"binary towards the client keeps CR, doubles 0xFF", Iac(T::kDo, T::kBinary), "a\rb\xff", "a\rb\xff\xff"},
      {"binary from the client only: CR is still CR NUL", Iac(T::kWill, T::kBinary), "a\rb", "a\r\0b"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetCodec t = Greeted();
    std::string replies;
    Feed(t, {c.client}, &replies);
    EXPECT_EQ(c.wire, t.ToClient(c.data));
  }
}
