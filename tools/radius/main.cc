// veldan-radius: veldan's RADIUS exchange, in a process of its own.
//
//   veldan-radius RADIUSCLIENT.CONF  < request  > reply
//
// The request and the reply are "Name=value" lines (admission/radius_wire.h). A request's
// "request" field says what to do:
//   check  read the configuration: radcli must accept it, and no shared secret (the servers
//          file, or a secret written into authserver/acctserver) may be readable by others
//   auth   Access-Request with User-Name, User-Password, NAS-Port (the digits that end the
//          device's real name), NAS-Port-Type Async, Connect-Info, Calling-Station-Id; radcli
//          adds NAS-Identifier or NAS-IP-Address from the configuration. The reply's result
//          is accept (with Service-Type, Framed-IP-Address, Host-Address: the line's own
//          address), reject, or noanswer: no server answered with a reply whose Response
//          Authenticator is right.
//   acct   Accounting-Request Start or Stop; result ok or noanswer.
// A reply always has "result" and, when something failed, "message".
//
// veldan starts it only when a caller must be checked or a session reported: the process
// that waits for a ring never holds radcli.
#include <arpa/inet.h>
#include <netdb.h>
#include <radcli/radcli.h>
#include <sys/socket.h>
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

namespace {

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

// "key value" lines of the configuration as radcli reads them: the value of the first line
// whose first word is key, or "".
std::string ConfigValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos || line.compare(start, end - start, key) != 0) continue;
    size_t v = line.find_first_not_of(" \t", end);
    if (v == std::string::npos) return "";
    std::string value = line.substr(v);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    return value;
  }
  return "";
}

// An authserver or acctserver list with a secret in it: "host:port:secret", "[v6]:port:secret".
bool HoldsSecret(const std::string& servers) {
  std::istringstream list(servers);
  std::string one;
  while (std::getline(list, one, ',')) {
    size_t host_end = one[0] == '[' ? one.find(']') : 0;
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
  return "";
}

// The configuration's checks; "" when it is fit to use.
std::string ConfigProblem(const char* conf, const std::string& text) {
  struct stat st;
  if (stat(conf, &st) != 0) return "missing";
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

// The line's own address: nas-ip when configured, else the local address toward the first
// authentication server.
std::string OwnAddress(const std::string& text) {
  std::string nas_ip = ConfigValue(text, "nas-ip");
  if (!nas_ip.empty()) return nas_ip;
  std::string server = ConfigValue(text, "authserver");
  server = server.substr(0, server.find(','));
  if (server.empty() || server[0] == '[') return "";
  server = server.substr(0, server.find(':'));
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(server.c_str(), "1812", &hints, &found) != 0 || !found) return "";
  std::string own;
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s >= 0 && connect(s, found->ai_addr, found->ai_addrlen) == 0) {
    struct sockaddr_in local {};
    socklen_t len = sizeof local;
    char text_addr[INET_ADDRSTRLEN];
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        inet_ntop(AF_INET, &local.sin_addr, text_addr, sizeof text_addr)) {
      own = text_addr;
    }
  }
  if (s >= 0) close(s);
  freeaddrinfo(found);
  return own;
}

std::string Field(const WireFields& f, const char* name) {
  const std::string* v = WireValue(f, name);
  return v ? *v : "";
}

bool AddString(rc_handle* rh, VALUE_PAIR** list, int attr, const std::string& value) {
  if (value.empty()) return true;
  return rc_avpair_add(rh, list, attr, value.c_str(), static_cast<int>(value.size()), 0) != nullptr;
}

bool AddNumber(rc_handle* rh, VALUE_PAIR** list, int attr, uint32_t value) {
  return rc_avpair_add(rh, list, attr, &value, 0, 0) != nullptr;
}

std::string Dotted(uint32_t host_order) {
  struct in_addr a;
  a.s_addr = htonl(host_order);
  char out[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, out, sizeof out) ? out : "";
}

// The request's attributes common to authentication and accounting.
bool AddCommon(rc_handle* rh, VALUE_PAIR** send, const WireFields& f) {
  return AddString(rh, send, PW_USER_NAME, Field(f, "User-Name")) &&
         AddNumber(rh, send, PW_NAS_PORT_TYPE, PW_ASYNC) &&
         AddString(rh, send, PW_CONNECT_INFO, Field(f, "Connect-Info")) &&
         AddString(rh, send, PW_CALLING_STATION_ID, Field(f, "Calling-Station-Id"));
}

int Authenticate(rc_handle* rh, const WireFields& f, const std::string& text) {
  VALUE_PAIR* send = nullptr;
  VALUE_PAIR* received = nullptr;
  std::string password = Field(f, "User-Password");
  if (!AddCommon(rh, &send, f) || !AddString(rh, &send, PW_USER_PASSWORD, password)) {
    Reply("noanswer", "the request could not be built");
    return 1;
  }
  std::fill(password.begin(), password.end(), '\0');
  char message[PW_MAX_MSG_SIZE] = "";
  int r = rc_auth(rh, NasPort(Field(f, "Port")), send, &received, message);
  rc_avpair_free(send);
  if (r == REJECT_RC) {
    Reply("reject");
  } else if (r != OK_RC) {
    Reply("noanswer", r == TIMEOUT_RC ? "no server answered"
                      : r == BADRESP_RC || r == BADRESPID_RC ? "a reply failed its check (forged or damaged)"
                      : r == CHALLENGE_RC ? "the server asked a challenge, which a line cannot answer"
                                          : "the exchange failed");
  } else {
    std::string out = WireLine("result", "accept");
    uint32_t v = 0;
    if (VALUE_PAIR* vp = rc_avpair_get(received, PW_SERVICE_TYPE, 0); vp && rc_avpair_get_uint32(vp, &v) == 0) {
      out += WireLine("Service-Type", std::to_string(v));
    }
    if (VALUE_PAIR* vp = rc_avpair_get(received, PW_FRAMED_IP_ADDRESS, 0); vp && rc_avpair_get_uint32(vp, &v) == 0) {
      out += WireLine("Framed-IP-Address", Dotted(v));
    }
    std::string own = OwnAddress(text);
    if (!own.empty()) out += WireLine("Host-Address", own);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  rc_avpair_free(received);
  return 0;
}

uint32_t TerminateCause(const std::string& cause) {
  if (cause == "Lost-Carrier") return PW_LOST_CARRIER;
  if (cause == "Admin-Reset") return PW_ADMIN_RESET;
  if (cause == "Port-Error") return PW_PORT_ERROR;
  return PW_USER_REQUEST;
}

int Account(rc_handle* rh, const WireFields& f) {
  VALUE_PAIR* send = nullptr;
  bool stop = Field(f, "Acct-Status-Type") == "Stop";
  bool built = AddCommon(rh, &send, f) &&
               AddNumber(rh, &send, PW_ACCT_STATUS_TYPE, stop ? PW_STATUS_STOP : PW_STATUS_START) &&
               AddString(rh, &send, PW_ACCT_SESSION_ID, Field(f, "Acct-Session-Id")) &&
               AddNumber(rh, &send, PW_SERVICE_TYPE, Field(f, "Service-Type") == "1" ? PW_LOGIN : PW_FRAMED);
  std::string framed = Field(f, "Framed-IP-Address");
  struct in_addr a;
  if (built && !framed.empty() && inet_pton(AF_INET, framed.c_str(), &a) == 1) {
    built = AddNumber(rh, &send, PW_FRAMED_IP_ADDRESS, ntohl(a.s_addr));
  }
  if (built && stop) {
    built = AddNumber(rh, &send, PW_ACCT_SESSION_TIME,
                      static_cast<uint32_t>(std::strtoul(Field(f, "Acct-Session-Time").c_str(), nullptr, 10))) &&
            AddNumber(rh, &send, PW_ACCT_TERMINATE_CAUSE, TerminateCause(Field(f, "Acct-Terminate-Cause")));
  }
  if (!built) {
    rc_avpair_free(send);
    Reply("noanswer", "the request could not be built");
    return 1;
  }
  int r = rc_acct(rh, NasPort(Field(f, "Port")), send);
  rc_avpair_free(send);
  if (r == OK_RC) {
    Reply("ok");
  } else {
    Reply("noanswer", r == TIMEOUT_RC ? "no server answered" : "no valid answer from the server");
  }
  return 0;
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
  if (!problem.empty()) {
    Reply(what == "check" ? "error" : "noanswer", problem);
    return 1;
  }
  rc_openlog("veldan-radius");
  rc_handle* rh = rc_read_config(conf);
  if (!rh) {
    Reply(what == "check" ? "error" : "noanswer", "radcli cannot use it (see the system log)");
    return 1;
  }
  if (!rc_dict_findattr(rh, "User-Name")) {
    const char* dictionary = rc_conf_str(rh, "dictionary");
    if (!dictionary || rc_read_dictionary(rh, dictionary) != 0) {
      Reply(what == "check" ? "error" : "noanswer", "its dictionary cannot be read");
      rc_destroy(rh);
      return 1;
    }
  }
  int code = 0;
  if (what == "check") {
    Reply("ok");
  } else if (what == "auth") {
    code = Authenticate(rh, request, text);
  } else if (what == "acct") {
    code = Account(rh, request);
  } else {
    Reply("error", "unknown request");
    code = 2;
  }
  rc_destroy(rh);
  return code;
}
