/*
 * Runs a RADIUS exchange over UDP and reads the configuration it needs. ReadClientConfig comes
 * first and gives every listed server a secret or fails; Exchange then asks the servers in order
 * through AskServer until one gives a valid answer. AskServer builds and signs a new packet for
 * each attempt, and a reply must pass CheckAnswer before AttributesOf takes it apart. The servers
 * share one RadiusAnswer, so the problem recorded last is what the caller sees when none succeeds.
 */
#include "tools/radius/radius_exchange.h"

#include <arpa/inet.h>
#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Code, identifier, two length bytes and the 16-byte authenticator; the first attribute starts at
// this offset.
constexpr size_t kHeader = 20;
constexpr size_t kMaxPacket = 4096;
constexpr uint8_t kUserPassword = 2;
constexpr uint8_t kNasIpAddress = 4;
constexpr uint8_t kServiceType = 6;
constexpr uint8_t kFramedIpAddress = 8;
constexpr uint8_t kState = 24;
constexpr uint8_t kNasIdentifier = 32;
constexpr uint8_t kMessageAuthenticator = 80;

std::string Md5(const std::string& data) {
  struct md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof digest, digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string HmacMd5(const std::string& key, const std::string& data) {
  struct hmac_md5_ctx ctx;
  hmac_md5_set_key(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  hmac_md5_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  hmac_md5_digest(&ctx, sizeof digest, digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

// Equal without an early exit.
bool SameBytes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

std::string Random(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return out;
}

// The length byte counts the type and itself, so a 4-byte value is stored with length 6. It can
// say 255 at most, hence the cut at 253 bytes of value.
void Put(std::string* packet, uint8_t type, const std::string& value) {
  size_t n = value.size() > 253 ? 253 : value.size();
  *packet += static_cast<char>(type);
  *packet += static_cast<char>(n + 2);
  packet->append(value, 0, n);
}

// User-Password hidden with the secret and the request authenticator (RFC 2865, 5.2).
std::string HidePassword(const std::string& password, const std::string& secret, const std::string& authenticator) {
  std::string p = password.substr(0, 128);
  // Rounds up to whole 16-byte blocks: 16 characters stay 16, 17 become 32, and an empty password
  // still fills one block.
  size_t padded = p.empty() ? 16 : (p.size() + 15) / 16 * 16;
  p.resize(padded, '\0');
  std::string out;
  // The first block is masked with the MD5 of secret and request authenticator, each later one
  // with the MD5 of secret and the hidden block before it. The server needs the same authenticator
  // to undo this, so the packet must carry the one passed in here.
  std::string previous = authenticator;
  for (size_t i = 0; i < p.size(); i += 16) {
    std::string b = Md5(secret + previous);
    std::string c(16, '\0');
    for (size_t j = 0; j < 16; ++j) c[j] = static_cast<char>(p[i + j] ^ b[j]);
    out += c;
    previous = c;
  }
  std::fill(p.begin(), p.end(), '\0');
  return out;
}

// Writes the length high byte first: 300 bytes become 0x01 0x2c. Call it after the last attribute
// and before any digest, because the digests cover these two bytes.
void SetLength(std::string* packet) {
  (*packet)[2] = static_cast<char>((packet->size() >> 8) & 0xff);
  (*packet)[3] = static_cast<char>(packet->size() & 0xff);
}

// The monotonic clock keeps deadlines right when the system time is set during an exchange.
long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The socket address includes the port, so a reply from another port of the same host does not
// match either.
bool SameAddress(const sockaddr_storage& a, socklen_t alen, const addrinfo* b) {
  return alen == b->ai_addrlen && std::memcmp(&a, b->ai_addr, alen) == 0;
}

// Checks an answer to request (whose authenticator is request_auth). Returns "" when it is
// a valid answer, else what is wrong with it.
std::string CheckAnswer(const std::string& answer, size_t datagram, const std::string& request,
                        const std::string& secret, bool message_authenticator_required) {
  // datagram is the size as it was sent, while answer holds no more than the receive buffer took:
  // 5000 bytes arrive as 4097 and are refused here.
  if (datagram > kMaxPacket) return "a reply larger than a RADIUS datagram";
  if (answer.size() < kHeader) return "a reply shorter than a header";
  size_t length = (static_cast<uint8_t>(answer[2]) << 8) | static_cast<uint8_t>(answer[3]);
  if (length < kHeader || length > answer.size()) return "a reply whose length field does not fit it";
  std::string packet = answer.substr(0, length);  // bytes past the length are padding
  std::string request_auth = request.substr(4, 16);
  // The server computes its authenticator with the request's one in that place, which ties the
  // reply to this very request. For accounting, that is the digest AskServer stored in bytes 4 to
  // 19, so request must be the finished packet.
  std::string expected = Md5(packet.substr(0, 4) + request_auth + packet.substr(kHeader) + secret);
  if (!SameBytes(expected, packet.substr(4, 16))) return "a reply failed its check (forged or damaged)";
  size_t at = kHeader;
  // 0 can stand for "none found", since no attribute starts before offset 20.
  size_t message_auth_at = 0;
  while (at < packet.size()) {
    if (packet.size() - at < 2) return "a reply with a truncated attribute";
    uint8_t type = static_cast<uint8_t>(packet[at]);
    size_t len = static_cast<uint8_t>(packet[at + 1]);
    // A length below 2 could not cover its own two header bytes, and 0 would keep this loop from
    // advancing. AttributesOf relies on this test.
    if (len < 2 || at + len > packet.size()) return "a reply with an attribute of a wrong length";
    // Two header bytes and a 4-byte value; IntegerOf and Dotted expect exactly four bytes.
    if ((type == kServiceType || type == kFramedIpAddress) && len != 6) {
      return "a reply with an attribute of a wrong length";
    }
    if (type == kState && len < 3) return "a reply with an attribute of a wrong length";
    if (type == kMessageAuthenticator) {
      if (len != 18) return "a reply with an attribute of a wrong length";
      message_auth_at = at;
    }
    at += len;
  }
  // Without one an attacker who can forge MD5 collisions (BlastRADIUS, CVE-2024-3596) can
  // turn a Reject into an Accept: every answer to an Access-Request needs one.
  uint8_t code = static_cast<uint8_t>(packet[0]);
  bool access_answer = code == kAccessAccept || code == kAccessReject || code == kAccessChallenge;
  if (!message_auth_at && access_answer && message_authenticator_required) {
    return "a reply without a Message-Authenticator (the server must send one, see RADIUSMA)";
  }
  // One that is present is checked for every code, even when the configuration does not require
  // it.
  if (message_auth_at) {
    std::string zeroed = packet;
    // The HMAC covers the packet with the request's authenticator in the header and sixteen zero
    // bytes in place of the HMAC itself, so both are put back before computing it.
    zeroed.replace(4, 16, request_auth);
    zeroed.replace(message_auth_at + 2, 16, std::string(16, '\0'));
    if (!SameBytes(HmacMd5(secret, zeroed), packet.substr(message_auth_at + 2, 16))) {
      return "a reply failed its check (forged or damaged)";
    }
  }
  return "";
}

// Only for an answer that CheckAnswer has passed: the lengths are used here without another test.
// Bytes past the length field are left out.
std::vector<RadiusAttribute> AttributesOf(const std::string& answer) {
  std::vector<RadiusAttribute> out;
  size_t length = (static_cast<uint8_t>(answer[2]) << 8) | static_cast<uint8_t>(answer[3]);
  for (size_t at = kHeader; at + 2 <= length;) {
    size_t len = static_cast<uint8_t>(answer[at + 1]);
    out.push_back({static_cast<uint8_t>(answer[at]), answer.substr(at + 2, len - 2)});
    at += len;
  }
  return out;
}

// One server: its attempts, the later ones only before give_up_ms (monotonic; 0: no such
// bound), which also cuts each attempt's wait short. Fills answer and returns true on a
// valid answer.
bool AskServer(const RadiusClientConfig& config, const RadiusServer& server, uint8_t code,
               const std::vector<RadiusAttribute>& attributes, const std::string& password, long long give_up_ms,
               RadiusAnswer* answer) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(server.host.c_str(), server.port.c_str(), &hints, &found) != 0 || !found) {
    answer->problem = "cannot resolve " + server.host;
    return false;
  }
  // Only the first address the name resolves to is used.
  int fd = socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0;
  if (ok && !config.bindaddr.empty() && config.bindaddr != "*") {
    struct addrinfo* local = nullptr;
    struct addrinfo lh {};
    // The local address must be of the server's family, or the bind cannot work. Port "0" lets the
    // system choose a free one.
    lh.ai_family = found->ai_family;
    lh.ai_socktype = SOCK_DGRAM;
    lh.ai_flags = AI_PASSIVE;
    ok = getaddrinfo(config.bindaddr.c_str(), "0", &lh, &local) == 0 && local &&
         bind(fd, local->ai_addr, local->ai_addrlen) == 0;
    if (local) freeaddrinfo(local);
  }
  // connect() only to learn our own address toward the server; answers are matched by hand.
  if (ok) ok = connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  std::string own;
  if (ok) {
    sockaddr_storage local {};
    socklen_t len = sizeof local;
    char text[INET6_ADDRSTRLEN] = "";
    // Toward an IPv6 server own stays empty, and NAS-IP-Address is then sent only if nas-ip is
    // configured.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.ss_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text, sizeof text);
    }
    own = text;
  }
  if (!ok) {
    answer->problem = "cannot reach " + server.host;
    if (fd >= 0) close(fd);
    freeaddrinfo(found);
    return false;
  }
  std::string nas_ip = Address(config.nas_ip.empty() ? own : config.nas_ip);
  bool valid = false;
  // retries counts the attempts after the first: 2 allows three packets. The first one goes out
  // even when give_up_ms has passed.
  for (int attempt = 0; attempt <= config.retries && !valid && (attempt == 0 || !give_up_ms || NowMs() < give_up_ms);
       ++attempt) {
    // A fresh identifier and authenticator for every attempt: an old answer never fits.
    std::string packet(kHeader, '\0');
    packet[0] = static_cast<char>(code);
    packet[1] = Random(1)[0];
    // An Access-Request carries random bytes here, which also mask the password. An accounting
    // request starts with zeros, because its authenticator is a digest over the packet with this
    // field zeroed.
    std::string request_auth = code == kAccessRequest ? Random(16) : std::string(16, '\0');
    packet.replace(4, 16, request_auth);
    // It must be the first attribute: the HMAC is written below at kHeader + 2, just behind this
    // attribute's type and length. Until then its value has to be zeros, as the HMAC is computed
    // over them.
    if (code == kAccessRequest) Put(&packet, kMessageAuthenticator, std::string(16, '\0'));
    for (const RadiusAttribute& a : attributes) Put(&packet, a.type, a.value);
    // Hidden anew for each packet, since the result depends on this server's secret and this
    // attempt's authenticator.
    if (code == kAccessRequest) Put(&packet, kUserPassword, HidePassword(password, server.secret, request_auth));
    if (!nas_ip.empty()) Put(&packet, kNasIpAddress, nas_ip);
    if (!config.nas_identifier.empty()) Put(&packet, kNasIdentifier, config.nas_identifier);
    SetLength(&packet);
    if (code == kAccessRequest) {
      packet.replace(kHeader + 2, 16, HmacMd5(server.secret, packet));
    } else {
      // The right side is computed while bytes 4 to 19 are still zero, and only then replaces
      // them.
      packet.replace(4, 16, Md5(packet + server.secret));
    }
    if (send(fd, packet.data(), packet.size(), 0) < 0) {
      answer->problem = "cannot send to " + server.host;
      continue;
    }
    long long end = NowMs() + config.timeout_s * 1000LL;
    if (give_up_ms && end > give_up_ms) end = give_up_ms;
    // The time left is worked out anew on each round, so stray or invalid datagrams and
    // interrupted polls cannot lengthen the wait.
    for (long long left; !valid && (left = end - NowMs()) > 0;) {
      struct pollfd p = {fd, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(left));
      if (r <= 0) continue;
      char buf[kMaxPacket + 1];
      sockaddr_storage from {};
      socklen_t flen = sizeof from;
      // MSG_TRUNC makes n the real size of the datagram even when buf is smaller, so the copy
      // below has to be limited to the buffer.
      ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &flen);
      if (n < 0) continue;  // an ICMP refusal: nobody listens there now
      if (!SameAddress(from, flen, found)) continue;
      std::string got(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf);
      // Skipped without recording a problem, so a late answer to an earlier attempt does not hide
      // a more useful message. A reply too short to have an identifier goes on to CheckAnswer.
      if (got.size() >= 2 && got[1] != packet[1]) continue;  // an answer to something else
      std::string problem =
          CheckAnswer(got, static_cast<size_t>(n), packet, server.secret, config.message_authenticator_required);
      if (!problem.empty()) {
        answer->problem = problem;  // dropped; a valid answer may still come
        continue;
      }
      // The code is passed on without comparing it with the request's; Authenticate and Account
      // decide which codes they take.
      answer->code = static_cast<uint8_t>(got[0]);
      answer->attributes = AttributesOf(got);
      answer->own_address = own;
      valid = true;
    }
  }
  close(fd);
  freeaddrinfo(found);
  // Silence does not replace a more telling problem from an earlier attempt or server.
  if (!valid && answer->problem.empty()) answer->problem = "no server answered";
  return valid;
}

// "host", "host:port", "host:port:secret", "[v6]:port:secret".
RadiusServer ParseServer(const std::string& entry, const char* default_port) {
  RadiusServer s;
  std::string rest = entry;
  // An IPv6 address needs the brackets, because its own colons would otherwise be taken for the
  // separator before the port.
  if (!rest.empty() && rest[0] == '[') {
    size_t close_at = rest.find(']');
    s.host = rest.substr(1, close_at == std::string::npos ? std::string::npos : close_at - 1);
    rest = close_at == std::string::npos ? "" : rest.substr(close_at + 1);
    if (!rest.empty() && rest[0] == ':') rest = rest.substr(1);
  } else {
    size_t colon = rest.find(':');
    s.host = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  size_t colon = rest.find(':');
  s.port = rest.substr(0, colon);
  // Everything after the port's colon belongs to the secret, further colons included:
  // "host:1812:a:b" gives the secret "a:b".
  if (colon != std::string::npos) s.secret = rest.substr(colon + 1);
  if (s.port.empty()) s.port = default_port;
  return s;
}

std::vector<RadiusServer> ParseServers(const std::string& list, const char* default_port) {
  std::vector<RadiusServer> out;
  std::istringstream in(list);
  std::string one;
  while (std::getline(in, one, ',')) {
    size_t a = one.find_first_not_of(" \t");
    size_t b = one.find_last_not_of(" \t");
    // Skips blank entries, such as the one a trailing comma and space leave.
    if (a == std::string::npos) continue;
    out.push_back(ParseServer(one.substr(a, b - a + 1), default_port));
  }
  return out;
}

}  // namespace

// The first line with the key and a blank after it decides, even if its value is empty; later ones
// are not looked at. The key must match as a whole word, and blanks inside the value are kept. A
// missing key and an empty value both give "".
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

// Returns "" on success, else what is wrong; config may then be filled only in part and should not
// be used.
std::string ReadClientConfig(const std::string& text, RadiusClientConfig* config) {
  config->auth = ParseServers(ConfigValue(text, "authserver"), "1812");
  config->acct = ParseServers(ConfigValue(text, "acctserver"), "1813");
  if (config->auth.empty()) return "it names no authserver";
  std::string timeout = ConfigValue(text, "radius_timeout");
  std::string retries = ConfigValue(text, "radius_retries");
  // Without a setting the value already in config stays. Text that is not a number counts as 0,
  // which the limits below turn into a one-second wait or no retries.
  if (!timeout.empty()) config->timeout_s = std::atoi(timeout.c_str());
  if (!retries.empty()) config->retries = std::atoi(retries.c_str());
  if (config->timeout_s < 1) config->timeout_s = 1;
  if (config->retries < 0) config->retries = 0;
  config->nas_identifier = ConfigValue(text, "nas-identifier");
  config->nas_ip = ConfigValue(text, "nas-ip");
  config->bindaddr = ConfigValue(text, "bindaddr");
  // Secrets not written into the server lists come from the servers file: "host secret".
  std::string servers_path = ConfigValue(text, "servers");
  // A file that is not named or cannot be opened gives no lines; that becomes an error only if a
  // server still lacks its secret.
  std::ifstream servers(servers_path);
  std::vector<std::pair<std::string, std::string>> secrets;
  for (std::string line; std::getline(servers, line);) {
    std::istringstream words(line);
    std::string host, secret;
    if (!(words >> host) || host[0] == '#' || !(words >> secret)) continue;
    secrets.emplace_back(host, secret);
  }
  for (auto* list : {&config->auth, &config->acct}) {
    for (RadiusServer& s : *list) {
      for (const auto& [host, secret] : secrets) {
        // A secret from the server list wins over the file, and in the file the first matching
        // line wins. Names are compared as text, not resolved: server "radius" on port 1812
        // matches "radius" or "radius:1812".
        if (s.secret.empty() && (host == s.host || host == s.host + ":" + s.port)) s.secret = secret;
      }
      // An accounting server without a secret fails the whole configuration, also for a request
      // that only authenticates.
      if (s.secret.empty()) return "no shared secret for " + s.host;
    }
  }
  return "";
}

// Four bytes in network order, the form of a RADIUS integer: 1812 becomes 00 00 07 14.
std::string Integer(uint32_t v) {
  uint32_t n = htonl(v);
  return std::string(reinterpret_cast<char*>(&n), 4);
}

// Gives "" for anything but a dotted IPv4 address, which the callers take as a sign to leave the
// attribute out.
std::string Address(const std::string& dotted) {
  struct in_addr a;
  if (dotted.empty() || inet_pton(AF_INET, dotted.c_str(), &a) != 1) return "";
  return std::string(reinterpret_cast<char*>(&a), 4);
}

std::string Dotted(const std::string& four_bytes) {
  if (four_bytes.size() != 4) return "";
  char out[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, four_bytes.data(), out, sizeof out) ? out : "";
}

uint32_t IntegerOf(const std::string& four_bytes) {
  if (four_bytes.size() != 4) return 0;
  uint32_t n;
  // Copied rather than read through a cast pointer, as the string's bytes need not be aligned for
  // an integer.
  std::memcpy(&n, four_bytes.data(), 4);
  return ntohl(n);
}

// Look at the answer's code before its problem: a valid answer may still carry the problem of an
// earlier attempt or server.
RadiusAnswer Exchange(const RadiusClientConfig& config, uint8_t code, const std::vector<RadiusAttribute>& attributes,
                      const std::string& password) {
  RadiusAnswer answer;
  const std::vector<RadiusServer>& servers = code == kAccountingRequest ? config.acct : config.auth;
  // Within a time limit each server gets an even share of what is left, so that a dead
  // first server leaves the others their turn; past the limit a server still gets its one
  // try, without a wait for the answer.
  long long end = config.time_limit_ms > 0 ? NowMs() + config.time_limit_ms : 0;
  for (size_t i = 0; i < servers.size(); ++i) {
    // With 9000 ms left and three servers the first gets 3000; if it fails after 1000, the second
    // gets half of the remaining 8000. Time that one server leaves unused thus passes to the next
    // ones.
    long long give_up = end ? NowMs() + (end - NowMs()) / static_cast<long long>(servers.size() - i) : 0;
    if (AskServer(config, servers[i], code, attributes, password, give_up, &answer)) return answer;
  }
  if (servers.empty()) answer.problem = "no server configured";
  return answer;
}
