// veldan-radius: veldan's RADIUS exchange, in a process of its own.
//
//   veldan-radius RADIUSCLIENT.CONF  < request  > reply
//
// The request and the reply are "Name=value" lines (admission/radius_wire.h). A request's
// "request" field says what to do:
//   check  read the configuration: radcli must accept it, and no shared secret (the servers
//          file, or a secret written into authserver/acctserver) may be readable by others
//   auth   Access-Request with User-Name, User-Password, NAS-Port (the digits that end the
//          device's real name), NAS-Port-Type Async, Connect-Info, Calling-Station-Id,
//          NAS-IP-Address and NAS-Identifier; "Message-Authenticator=optional" takes
//          answers without one (veldan's RADIUSMA). The reply's result is accept (with
//          Service-Type, Framed-IP-Address, Host-Address: the line's own address), reject, or
//          noanswer: no server gave an answer that passed every check (radius_exchange.h),
//          or challenge (an Access-Challenge: its Reply-Messages and State, see
//          admission/radius_wire.h). A "State" in the request goes out as the State
//          attribute: the answer to a challenge, in User-Password.
//   acct   Accounting-Request Start or Stop; result ok or noanswer.
// "time-limit-ms=N" (auth, acct) ends the exchange within N milliseconds, shared among the
// servers: veldan sends it when a stop leaves the report only so long, and with the answer
// to a challenge, whose rounds end within the login time.
// A reply always has "result" and, when something failed, "message".
//
// The configuration must be one radcli itself accepts (the format Debian's RADIUS clients
// share), so the check reads it with radcli too. The packets are our own: radcli 1.2 takes
// an answer whose Response Authenticator is wrong, a forged answer, for a valid one.
//
// veldan starts it only when a caller must be checked or a session reported: the process
// that waits for a ring carries none of this.
#include <dlfcn.h>
#include <radcli/radcli.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "admission/radius_wire.h"
#include "tools/radius/radius_exchange.h"

namespace {

constexpr uint8_t kUserName = 1;
constexpr uint8_t kNasPort = 5;
constexpr uint8_t kServiceType = 6;
constexpr uint8_t kFramedIpAddress = 8;
constexpr uint8_t kReplyMessage = 18;
constexpr uint8_t kState = 24;
constexpr uint8_t kCallingStationId = 31;
constexpr uint8_t kAcctStatusType = 40;
constexpr uint8_t kAcctDelayTime = 41;
constexpr uint8_t kAcctSessionId = 44;
constexpr uint8_t kAcctSessionTime = 46;
constexpr uint8_t kAcctTerminateCause = 49;
constexpr uint8_t kNasPortType = 61;
constexpr uint8_t kConnectInfo = 77;
constexpr uint32_t kAsync = 0;
constexpr uint32_t kLoginUser = 1;
constexpr uint32_t kFramedUser = 2;

void Reply(const std::string& result, const std::string& message = "") {
  std::string out = WireLine("result", result);
  if (!message.empty()) out += WireLine("message", message);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::string ReadAll(std::istream& in) {
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A server list with a secret in it: "host:port:secret", "[v6]:port:secret".
bool HoldsSecret(const std::string& servers) {
  std::istringstream list(servers);
  std::string one;
  while (std::getline(list, one, ',')) {
    size_t host_end = !one.empty() && one[0] == '[' ? one.find(']') : 0;
    if (host_end == std::string::npos) host_end = 0;
    size_t colons = 0;
    for (size_t i = host_end; i < one.size(); ++i) colons += one[i] == ':';
    if (colons >= 2) return true;
  }
  return false;
}

// Refuses a secret that others may read or change. Returns "" or what is wrong.
std::string SecretFileProblem(const std::string& path, const char* what) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::string(what) + " " + path + " is missing";
  if (st.st_mode & (S_IROTH | S_IWOTH)) {
    return std::string(what) + " " + path + " is readable or writable by others (chmod o-rw)";
  }
  if (st.st_mode & S_IWGRP) return std::string(what) + " " + path + " is writable by its group (chmod g-w)";
  return "";
}

// The configuration's own checks; "" when it is fit to use.
std::string ConfigProblem(const char* conf, const std::string& text) {
  struct stat st;
  if (stat(conf, &st) != 0) return "missing";
  // Whoever may change the file chooses the server that admits callers.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "it is writable by group or others (chmod go-w)";
  std::string servers = ConfigValue(text, "servers");
  if (!servers.empty()) {
    std::string p = SecretFileProblem(servers, "the shared-secret file");
    if (!p.empty()) return p;
  }
  if ((HoldsSecret(ConfigValue(text, "authserver")) || HoldsSecret(ConfigValue(text, "acctserver"))) &&
      (st.st_mode & (S_IROTH | S_IWOTH))) {
    return "it holds a shared secret and is readable or writable by others (chmod o-rw)";
  }
  return "";
}

// radcli must take the file as it is. It is loaded for this check only: an Access-Request
// or an accounting report then costs none of the libraries it brings.
std::string RadcliProblem(const char* conf) {
  void* lib = dlopen("libradcli.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return "radcli (libradcli4) cannot be loaded";
  auto open_log = reinterpret_cast<decltype(&rc_openlog)>(dlsym(lib, "rc_openlog"));
  auto read_config = reinterpret_cast<decltype(&rc_read_config)>(dlsym(lib, "rc_read_config"));
  auto destroy = reinterpret_cast<decltype(&rc_destroy)>(dlsym(lib, "rc_destroy"));
  std::string problem;
  if (!open_log || !read_config || !destroy) {
    problem = "radcli (libradcli4) lacks rc_read_config";
  } else {
    open_log("veldan-radius");
    rc_handle* rh = read_config(conf);
    if (rh) {
      destroy(rh);
    } else {
      problem = "radcli cannot use it (see the system log)";
    }
  }
  dlclose(lib);
  return problem;
}

// The digits that end the device's real name (/dev/serial/by-id links resolved): ttyS3 is
// port 3. None: 0.
uint32_t NasPort(const std::string& device) {
  char real[PATH_MAX];
  std::string name = realpath(device.c_str(), real) ? real : device;
  size_t end = name.size();
  size_t start = end;
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  if (start == end || end - start > 9) return 0;
  return static_cast<uint32_t>(std::strtoul(name.c_str() + start, nullptr, 10));
}

std::string Field(const WireFields& f, const char* name) {
  const std::string* v = WireValue(f, name);
  return v ? *v : "";
}

void AddText(std::vector<RadiusAttribute>* list, uint8_t type, const std::string& value) {
  if (!value.empty()) list->push_back({type, value});
}

// The request's attributes common to authentication and accounting.
std::vector<RadiusAttribute> Common(const WireFields& f) {
  std::vector<RadiusAttribute> a;
  AddText(&a, kUserName, Field(f, "User-Name"));
  a.push_back({kNasPort, Integer(NasPort(Field(f, "Port")))});
  a.push_back({kNasPortType, Integer(kAsync)});
  AddText(&a, kConnectInfo, Field(f, "Connect-Info"));
  AddText(&a, kCallingStationId, Field(f, "Calling-Station-Id"));
  return a;
}

const RadiusAttribute* Find(const RadiusAnswer& answer, uint8_t type) {
  for (const RadiusAttribute& a : answer.attributes) {
    if (a.type == type) return &a;
  }
  return nullptr;
}

// The challenge of an Access-Challenge: its Reply-Messages in order, as one text, and its
// State. Returns "" or what is wrong with it.
std::string ChallengeOf(const RadiusAnswer& answer, RadiusChallenge* challenge) {
  int states = 0;
  for (const RadiusAttribute& a : answer.attributes) {
    if (a.type == kReplyMessage) challenge->message += a.value;
    if (a.type == kState) {
      challenge->state = a.value;
      ++states;
    }
  }
  // The answer must carry back exactly what came: with two, which one is unknown.
  if (states > 1) return "a challenge with more than one State";
  return "";
}

void Authenticate(const RadiusClientConfig& config, const WireFields& f) {
  std::vector<RadiusAttribute> attributes = Common(f);
  // The answer to a challenge: the State goes back as it came, or not at all.
  if (const std::string* state = WireValue(f, "State")) {
    if (state->empty() || state->size() > kChallengeStateMax) {
      Reply("noanswer", "a State that does not fit an attribute");
      return;
    }
    attributes.push_back({kState, *state});
  }
  std::string password = Field(f, "User-Password");
  RadiusAnswer answer = Exchange(config, kAccessRequest, attributes, password);
  explicit_bzero(password.data(), password.size());
  if (answer.code == kAccessReject) {
    Reply("reject");
    return;
  }
  if (answer.code == kAccessChallenge) {
    RadiusChallenge challenge;
    std::string problem = ChallengeOf(answer, &challenge);
    if (!problem.empty()) {
      Reply("noanswer", problem);
      return;
    }
    std::string out = ChallengeReply(challenge);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return;
  }
  if (answer.code != kAccessAccept) {
    Reply("noanswer", answer.problem);
    return;
  }
  std::string out = WireLine("result", "accept");
  if (const RadiusAttribute* a = Find(answer, kServiceType)) out += WireLine("Service-Type", std::to_string(IntegerOf(a->value)));
  if (const RadiusAttribute* a = Find(answer, kFramedIpAddress)) out += WireLine("Framed-IP-Address", Dotted(a->value));
  std::string own = config.nas_ip.empty() ? answer.own_address : config.nas_ip;
  if (!own.empty()) out += WireLine("Host-Address", own);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

uint32_t TerminateCause(const std::string& cause) {
  if (cause == "Lost-Carrier") return 2;
  if (cause == "Admin-Reset") return 6;
  if (cause == "Port-Error") return 8;
  return 1;  // User-Request
}

void Account(const RadiusClientConfig& config, const WireFields& f) {
  bool stop = Field(f, "Acct-Status-Type") == "Stop";
  std::vector<RadiusAttribute> a = Common(f);
  a.push_back({kAcctStatusType, Integer(stop ? 2 : 1)});
  AddText(&a, kAcctSessionId, Field(f, "Acct-Session-Id"));
  a.push_back({kServiceType, Integer(Field(f, "Service-Type") == "1" ? kLoginUser : kFramedUser)});
  a.push_back({kAcctDelayTime, Integer(0)});
  std::string framed = Address(Field(f, "Framed-IP-Address"));
  if (!framed.empty()) a.push_back({kFramedIpAddress, framed});
  if (stop) {
    a.push_back({kAcctSessionTime,
                 Integer(static_cast<uint32_t>(std::strtoul(Field(f, "Acct-Session-Time").c_str(), nullptr, 10)))});
    a.push_back({kAcctTerminateCause, Integer(TerminateCause(Field(f, "Acct-Terminate-Cause")))});
  }
  RadiusAnswer answer = Exchange(config, kAccountingRequest, a, "");
  if (answer.code == kAccountingResponse) {
    Reply("ok");
  } else {
    Reply("noanswer", answer.code ? "the server gave no Accounting-Response" : answer.problem);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: veldan-radius RADIUSCLIENT.CONF < request\n");
    return 2;
  }
  const char* conf = argv[1];
  WireFields request = ParseWire(ReadAll(std::cin));
  std::string what = Field(request, "request");
  std::ifstream in(conf);
  if (!in) {
    Reply(what == "check" ? "error" : "noanswer", std::string(conf) + " is missing or unreadable");
    return 1;
  }
  std::string text = ReadAll(in);
  std::string problem = ConfigProblem(conf, text);
  RadiusClientConfig config;
  if (problem.empty()) problem = ReadClientConfig(text, &config);
  if (problem.empty() && what == "check") problem = RadcliProblem(conf);
  if (!problem.empty()) {
    Reply(what == "check" ? "error" : "noanswer", problem);
    return 1;
  }
  long long limit = std::strtoll(Field(request, "time-limit-ms").c_str(), nullptr, 10);
  config.time_limit_ms = limit > 0 && limit < INT_MAX ? static_cast<int>(limit) : 0;
  if (what == "check") {
    Reply("ok");
  } else if (what == "auth") {
    config.message_authenticator_required = Field(request, "Message-Authenticator") != "optional";
    Authenticate(config, request);
  } else if (what == "acct") {
    Account(config, request);
  } else {
    Reply("error", "unknown request");
    return 2;
  }
  return 0;
}
