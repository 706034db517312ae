// What veldan and its RADIUS helper (veldan-radius) say to each other over a pipe.
//
// Both ways a message is lines of "Name=value", ended by the end of the stream. A value's
// "%", control bytes and DEL are written as "%XX", so that a typed name or password can
// never start a line of its own. The password goes only this way: never on a command line
// or in the environment, where other users could read it.
//
// An Access-Challenge comes back as "result=challenge" with the server's text
// ("Reply-Message", its Reply-Messages in order) and its "State" (absent when the server
// sent none); the caller's answer goes out in a new "request=auth" with that State as it
// came, byte for byte. Both sides hold each to its bound.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

using WireFields = std::vector<std::pair<std::string, std::string>>;

// "Name=value\n" with the value escaped.
std::string WireLine(const std::string& name, const std::string& value);

// The fields of a message; a line without "=" or with a bad escape is skipped.
WireFields ParseWire(const std::string& message);

// The value of the first field called name, or nullptr.
const std::string* WireValue(const WireFields& fields, const std::string& name);

// The bounds of a challenge: the text shown to the caller, and the State, which must fit
// one attribute.
inline constexpr size_t kChallengeMessageMax = 512;
inline constexpr size_t kChallengeStateMax = 253;

struct RadiusChallenge {
  std::string message;  // the Reply-Messages, as the server wrote them
  std::string state;    // empty: the server sent no State
};

// The reply for a challenge: "result=challenge", the message cut to its bound, the State
// when there is one. A State over its bound is not one a server can send: the caller checks.
std::string ChallengeReply(const RadiusChallenge& challenge);

// The challenge in a reply whose result is "challenge". False when the message or the State
// is over its bound.
bool ReadChallenge(const WireFields& reply, RadiusChallenge* challenge);
