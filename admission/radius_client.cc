#include "admission/radius_client.h"

#include <string.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "admission/login_prompts.h"
#include "admission/radius_wire.h"
#include "log/event_log.h"
#include "log/log_text.h"
#include "platform/console.h"
#include "platform/platform_calls.h"
#include "platform/port_name.h"
#include "settings/settings.h"

namespace {

// Upper bounds for a helper run; the timeouts and retries of radiusclient.conf end it well
// before unless the configuration asks for very long waits.
constexpr int kExchangeLimitMs = 120'000;
// After a stop signal the Stop still goes out, for this long at the most.
constexpr int kStopAfterSignalLimitMs = 10'000;
// The part of it the helper is told to share among the servers: the rest starts it and
// carries its answer back.
constexpr int kStopAfterSignalExchangeMs = 9000;
// How long the link program waits for the accounting Start: a caller's PPP client gives up
// within seconds, and a dead first server would otherwise hold it for timeout x tries.
constexpr int kStartWaitMs = 2000;
constexpr int kReplySize = 4096;

// The accounting session of the running link program.
struct Session {
  bool open = false;
  std::string id;
  long long started_ms = 0;  // monotonic
  int start_helper = -1;     // the Start's helper, still running when the program got the line
};
Session g_session;

// pppd's exit code when the modem hung up (the carrier dropped).
constexpr int kPppdModemHangup = 16;

// The fields every request carries: who, on which line, how fast.
std::string CommonFields() {
  const Settings& s = g_settings;
  std::string fields;
  if (s.LoginName) fields += WireLine("User-Name", *s.LoginName);
  if (s.PORT) fields += WireLine("Port", DevicePathForPort(s.PORT->c_str()));
  if (s.CallerSpeed) fields += WireLine("Connect-Info", *s.CallerSpeed);
  // The number the modem's caller ID named, when one came.
  if (s.CallerNumber) fields += WireLine("Calling-Station-Id", *s.CallerNumber);
  return fields;
}

// The fields of a finished helper's reply; empty when it did not answer. Sets *running
// when it goes on (keep_running).
WireFields Finish(int helper, int wait_ms, int stop_grace_ms, bool keep_running, bool* running = nullptr) {
  static char reply[kReplySize];
  int n = g_platform.FinishHelper(helper, reply, sizeof reply, wait_ms, stop_grace_ms, keep_running);
  if (running) *running = n == kHelperRunning;
  WireFields fields = n < 0 ? WireFields{} : ParseWire(std::string(reply, static_cast<size_t>(n)));
  std::memset(reply, 0, sizeof reply);
  return fields;
}

int Start(const std::string& request) {
  return g_platform.StartHelper(kRadiusHelper, g_settings.RADIUS->c_str(), request.data(),
                                static_cast<int>(request.size()));
}

// Runs the helper with a request and waits for it: killed after limit_ms, and at a stop
// request after stop_grace_ms (at once when < 0). Returns the reply's fields; empty when the
// helper could not run or gave no answer.
WireFields Exchange(const std::string& request, int limit_ms, int stop_grace_ms) {
  int helper = Start(request);
  return helper < 0 ? WireFields{} : Finish(helper, limit_ms, stop_grace_ms, false);
}

std::string Result(const WireFields& fields) {
  const std::string* r = WireValue(fields, "result");
  return r ? *r : "";
}

std::string Message(const WireFields& fields) {
  const std::string* m = WireValue(fields, "message");
  return m ? *m : "the helper " + std::string(kRadiusHelper) + " did not answer";
}

// A dotted IPv4 address that names one host: not the "any" or "NAS chooses" forms.
bool IsHostAddress(const std::string& a) {
  unsigned b[4];
  char tail;
  if (std::sscanf(a.c_str(), "%u.%u.%u.%u%c", &b[0], &b[1], &b[2], &b[3], &tail) != 4) return false;
  for (unsigned x : b) {
    if (x > 255) return false;
  }
  return a != "0.0.0.0" && a != "255.255.255.255" && a != "255.255.255.254";
}

std::string NewSessionId() {
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    long long now = g_platform.NowMs();
    std::memcpy(bytes, &now, sizeof bytes);
  }
  char id[17];
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", bytes[i]);
  return id;
}

void AccountingFailed(const WireFields& reply) {
  ConsolePrint("\r\nVELDAN: RADIUS accounting not delivered: %s\r\n", Message(reply).c_str());
  LogEventWith("RADIUS ACCOUNTING NOT DELIVERED!", 'X');
}

// A challenge's text as the caller's terminal gets it: line by line, each without control
// or bidi characters (a server's text must not drive the terminal, nor show one thing and
// mean another). No text: a bare prompt.
std::string ShownChallenge(const std::string& message) {
  std::string shown;
  size_t at = 0;
  while (at < message.size()) {
    size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!shown.empty()) shown += "\r\n";
    shown += TextForLog(line);
  }
  return shown.empty() ? "Response:" : shown;
}

// The Access-Request for a typed secret: the password, or the answer to a challenge with
// its State and the time left (limit_ms > 0). Built in room reserved up front, so that no
// copy of the secret is left behind in memory given back.
std::string AuthRequest(const char* typed, const std::string* state = nullptr, long long limit_ms = 0) {
  std::string request;
  request.reserve(2 * kReplySize);
  request += WireLine("request", "auth") + CommonFields();
  std::string secret = WireLine("User-Password", typed);
  request += secret;
  explicit_bzero(secret.data(), secret.size());
  if (state && !state->empty()) request += WireLine("State", *state);
  if (limit_ms > 0) request += WireLine("time-limit-ms", std::to_string(limit_ms));
  if (g_settings.RADIUSMA == kRadiusMaOptional) request += WireLine("Message-Authenticator", "optional");
  return request;
}

// Runs a request that holds a typed secret; no copy of it stays behind.
WireFields SecretExchange(std::string* request, int limit_ms) {
  WireFields reply = Exchange(*request, limit_ms, -1);
  explicit_bzero(request->data(), request->size());
  return reply;
}

// Answers the challenge in reply, and those that may follow, until the server decides.
// Returns the deciding reply (or one without an answer), or sets *failed when the rounds or
// the time ran out.
WireFields AnswerChallenges(WireFields reply, bool* failed) {
  // The rounds end within LTIM from the first challenge: a caller cannot hold the line
  // with one challenge after another.
  const long long deadline = g_platform.MonotonicMs() + g_settings.LTIM * 1000LL;
  for (int round = 0; Result(reply) == "challenge"; ++round) {
    RadiusChallenge challenge;
    if (!ReadChallenge(reply, &challenge)) {
      return {{"message", "the helper " + std::string(kRadiusHelper) + " sent a challenge over its bounds"}};
    }
    if (round == kRadiusChallengeRounds) {
      ConsolePrint("\r\nVELDAN: The RADIUS server asked more than %d challenges.\r\n", kRadiusChallengeRounds);
      *failed = true;
      return {};
    }
    long long left = deadline - g_platform.MonotonicMs();
    char typed[kPasswordSize];
    // Whole seconds, rounded up: an answer that comes past the deadline is refused below.
    int r = left <= 0 ? -3
                      : AskChallengeAnswer(ShownChallenge(challenge.message), typed,
                                           std::min<long long>((left + 999) / 1000, g_settings.PTIM));
    left = deadline - g_platform.MonotonicMs();
    if (r != 0 || left <= 0) {
      explicit_bzero(typed, sizeof typed);
      if ((r == 0 || r == -3) && g_platform.StopSignal() == 0) {
        ConsolePrint("\r\nVELDAN: The RADIUS challenge was not answered in time.\r\n");
      }
      *failed = true;
      return {};
    }
    std::string request = AuthRequest(typed, &challenge.state, left);
    explicit_bzero(typed, sizeof typed);
    // The helper shares what is left among the servers; the wait beyond it is for the
    // helper's own start and end.
    reply = SecretExchange(&request, static_cast<int>(left) + 1000);
    std::string result = Result(reply);
    if (result != "accept" && result != "reject" && result != "challenge" &&
        g_platform.MonotonicMs() >= deadline && g_platform.StopSignal() == 0) {
      ConsolePrint("\r\nVELDAN: The RADIUS challenge was not answered in time.\r\n");
      *failed = true;
      return {};
    }
  }
  return reply;
}

}  // namespace

int CheckRadiusConfig(std::string* reason) {
  const char* path = g_settings.RADIUS->c_str();
  int fd = g_platform.OpenFile(path);
  if (fd < 0) {
    *reason = "missing or unreadable";
    return kRadiusConfigWrong;
  }
  g_platform.CloseFile(fd);
  WireFields reply = Exchange(WireLine("request", "check"), kExchangeLimitMs, -1);
  std::string result = Result(reply);
  if (result == "ok") return 0;
  *reason = Message(reply);
  // Only the helper's own verdict says the file is wrong; a helper that did not run or
  // ended without one (no process, no memory) says nothing about it.
  if (result == "error") return kRadiusConfigWrong;
  return g_platform.StopSignal() != 0 ? kRadiusCheckStopped : kRadiusCheckFailed;
}

int CheckRadiusCaller() {
  char typed[kPasswordSize];
  int r = AskPassword(typed);
  if (r != 0) {
    explicit_bzero(typed, sizeof typed);
    return kRadiusPromptFailed;
  }
  std::string request = AuthRequest(typed);
  explicit_bzero(typed, sizeof typed);
  WireFields reply = SecretExchange(&request, kExchangeLimitMs);
  bool failed = false;
  reply = AnswerChallenges(std::move(reply), &failed);
  if (failed) return kRadiusChallengeFailed;
  std::string result = Result(reply);
  Settings& s = g_settings;
  if (result == "reject") {
    s.EventMessage = "SECURITY EVENT, WRONG PASSWORD!";
    LogEvent('S');
    return kRadiusRejected;
  }
  if (result != "accept") {
    if (g_platform.StopSignal() != 0) return kRadiusNoAnswer;  // the run ends anyway
    ConsolePrint("\r\nVELDAN: No answer from the RADIUS server: %s\r\n", Message(reply).c_str());
    return kRadiusNoAnswer;
  }
  const std::string* service = WireValue(reply, "Service-Type");
  if (service && *service == "1") return kRadiusAdmitted;  // Login-User: the BBS
  if (service && *service != "2") {
    ConsolePrint("\r\nVELDAN: RADIUS accepted %s for Service-Type %s, which this line does not give.\r\n",
                 s.LoginName->c_str(), service->c_str());
    return kRadiusServiceRefused;
  }
  // Framed-User: a PPP caller, with the address the server gave.
  s.UserListed = 1;
  const std::string* framed = WireValue(reply, "Framed-IP-Address");
  if (framed && IsHostAddress(*framed) && SetSetting(s.USER, framed->c_str()) != 0) return kRadiusNoAnswer;
  const std::string* own = WireValue(reply, "Host-Address");
  if (!s.HOST && own && IsHostAddress(*own) && SetSetting(s.HOST, own->c_str()) != 0) return kRadiusNoAnswer;
  return kRadiusAdmitted;
}

void RadiusAccountingStart() {
  if (!g_settings.RADIUS) return;
  g_session.open = true;
  g_session.id = NewSessionId();
  g_session.started_ms = g_platform.MonotonicMs();
  g_session.start_helper = -1;
  std::string request = WireLine("request", "acct") + WireLine("Acct-Status-Type", "Start") +
                        WireLine("Acct-Session-Id", g_session.id) + CommonFields() +
                        WireLine("Service-Type", g_settings.UserListed ? "2" : "1");
  if (g_settings.UserListed && g_settings.USER && IsHostAddress(*g_settings.USER)) {
    request += WireLine("Framed-IP-Address", *g_settings.USER);
  }
  int helper = Start(request);
  if (helper < 0) {
    AccountingFailed({});
    return;
  }
  // A Start that takes longer (a dead first server) goes on while the program runs.
  bool running = false;
  WireFields reply = Finish(helper, kStartWaitMs, -1, true, &running);
  if (running) {
    g_session.start_helper = helper;
    return;
  }
  if (Result(reply) != "ok") AccountingFailed(reply);
}

void RadiusAccountingStop(const char* cause) {
  if (!g_settings.RADIUS || !g_session.open) return;
  g_session.open = false;
  if (g_session.start_helper >= 0) {
    // A Start still unanswered is given up now: arriving after the Stop, it would show the
    // session as open again.
    WireFields start = Finish(g_session.start_helper, 0, -1, false);
    g_session.start_helper = -1;
    if (start.empty()) start = {{"message", "no server took the Start before the session ended"}};
    if (Result(start) != "ok") AccountingFailed(start);
  }
  long long seconds = (g_platform.MonotonicMs() - g_session.started_ms) / 1000;
  if (seconds < 0) seconds = 0;
  std::string request = WireLine("request", "acct") + WireLine("Acct-Status-Type", "Stop") +
                        WireLine("Acct-Session-Id", g_session.id) + CommonFields() +
                        WireLine("Service-Type", g_settings.UserListed ? "2" : "1") +
                        WireLine("Acct-Session-Time", std::to_string(seconds)) +
                        WireLine("Acct-Terminate-Cause", cause);
  if (g_settings.UserListed && g_settings.USER && IsHostAddress(*g_settings.USER)) {
    request += WireLine("Framed-IP-Address", *g_settings.USER);
  }
  // A stop signal, before or during the exchange, leaves the report that much time to go out.
  // Already stopping, the helper shares that time among the servers: time-out x tries on a
  // dead first one would use it all up.
  bool stopping = g_platform.StopSignal() != 0;
  if (stopping) request += WireLine("time-limit-ms", std::to_string(kStopAfterSignalExchangeMs));
  int limit = stopping ? kStopAfterSignalLimitMs : kExchangeLimitMs;
  WireFields reply = Exchange(request, limit, kStopAfterSignalLimitMs);
  if (Result(reply) != "ok") AccountingFailed(reply);
}

const char* TerminateCause(int program_result) {
  if (g_platform.StopSignal() != 0) return "Admin-Reset";
  // The carrier is asked nothing afterwards: the program's own end hangs a real port up.
  // A drop while it ran sent it SIGHUP; pppd then ends with its code 16, "the modem hung up".
  if (program_result == 128 + 1 /* SIGHUP */ || program_result == kPppdModemHangup) return "Lost-Carrier";
  return program_result == 0 ? "User-Request" : "Port-Error";
}
