// What veldan and its RADIUS helper (veldan-radius) say to each other over a pipe.
//
// Both ways a message is lines of "Name=value", ended by the end of the stream. A value's
// "%", control bytes and DEL are written as "%XX", so that a typed name or password can
// never start a line of its own. The password goes only this way: never on a command line
// or in the environment, where other users could read it.
#pragma once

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
