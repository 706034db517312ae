// The RADIUS exchange of veldan-radius: the client configuration (radcli's radiusclient.conf
// format and its servers file) and one request/answer with the servers it names.
//
// Every answer is checked before anything in it is believed: it must come from the server
// asked, carry the request's identifier, fit one datagram and its own length field, hold
// attributes whose lengths add up (and the fixed ones their fixed sizes), and bear the
// Response Authenticator and the Message-Authenticator that only the shared secret can
// make (an answer to an Access-Request without a Message-Authenticator counts only when
// the configuration allows it). Anything else is dropped as if it never came.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RadiusServer {
  std::string host;
  std::string port;  // a number or a service name
  std::string secret;
};

struct RadiusClientConfig {
  std::vector<RadiusServer> auth;
  std::vector<RadiusServer> acct;
  int timeout_s = 10;
  int retries = 3;
  std::string nas_identifier;
  std::string nas_ip;
  std::string bindaddr;
  // An Access-Accept, -Reject or -Challenge counts only with a Message-Authenticator.
  bool message_authenticator_required = true;
  // Above 0: the whole exchange ends within this many milliseconds, shared evenly among the
  // servers (each gets one try at least), instead of time-out x tries on each in turn.
  int time_limit_ms = 0;
};

// The value of the first "key value" line of a radiusclient.conf text, or "".
std::string ConfigValue(const std::string& text, const std::string& key);

// Reads the configuration text and the servers file it names. Returns "" or what is wrong.
std::string ReadClientConfig(const std::string& text, RadiusClientConfig* config);

struct RadiusAttribute {
  uint8_t type;
  std::string value;
};

// Attribute values.
std::string Integer(uint32_t v);
std::string Address(const std::string& dotted);  // "" when not an IPv4 address
std::string Dotted(const std::string& four_bytes);
uint32_t IntegerOf(const std::string& four_bytes);

enum RadiusCode : uint8_t {
  kAccessRequest = 1,
  kAccessAccept = 2,
  kAccessReject = 3,
  kAccountingRequest = 4,
  kAccountingResponse = 5,
  kAccessChallenge = 11,
};

struct RadiusAnswer {
  int code = 0;  // 0: no valid answer from any server
  std::vector<RadiusAttribute> attributes;
  std::string problem;  // without an answer: why
  std::string own_address;  // the address this side used toward the server that answered
};

// Sends an Access-Request (password given: hidden as User-Password) or an
// Accounting-Request to each configured server in turn, with the configured time-out and
// retries (within the configuration's time limit, when it has one), until one gives a valid
// answer. NAS-IP-Address (nas-ip, else our own address) and
// NAS-Identifier (when configured) are added.
RadiusAnswer Exchange(const RadiusClientConfig& config, uint8_t code, const std::vector<RadiusAttribute>& attributes,
                      const std::string& password);
