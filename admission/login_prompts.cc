#include "admission/login_prompts.h"

#include <cstring>

#include "admission/password_hash.h"
#include "log/event_log.h"
#include "platform/console.h"
#include "serial/caller_io.h"
#include "serial/serial_port.h"
#include "settings/settings.h"

namespace {

constexpr int kAnswerSize = 64;
constexpr int kLoginPrompts = 6;

// Wipes a typed secret so that it does not linger on the stack.
void Wipe(char* buffer, size_t size) {
  volatile char* p = buffer;
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

int SecretsEqual(const char* a, const char* b) {
  size_t la = std::strlen(a);
  size_t lb = std::strlen(b);
  size_t n = la > lb ? la : lb;
  // Every position is visited; the differences are gathered, never acted on early.
  volatile unsigned char diff = la == lb ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < la ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < lb ? static_cast<unsigned char>(b[i]) : 0;
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  return diff == 0 ? 1 : 0;
}

int GetLoginCode() {
  ConsolePrint("VELDAN:GetLoginCode!\r\n");
  char answer[kAnswerSize];
  for (int attempt = 0; attempt < kLoginPrompts; ++attempt) {
    if (SendString("\r\nLogin: ") != 0) return -1;
    // With APPP configured, a caller whose dial-up client starts PPP at once is handed over.
    int r = ReadCallerLine(answer, kAnswerSize, 0, g_settings.LTIM, g_settings.APPP.has_value());
    if (r == 1) {
      g_settings.PppAtLogin = 1;
      return 0;
    }
    if (r != 0) return -1;
    if (SetSetting(g_settings.LoginName, answer) != 0) return -1;
    if (g_settings.LoginName) return 0;
  }
  return -1;
}

int AskPassword(char* typed) {
  std::memset(typed, 0, kPasswordSize);
  if (SendString("\r\nPassword: ") != 0) return -1;
  return ReadCallerLine(typed, kPasswordSize, '.', g_settings.PTIM) == 0 ? 0 : -1;
}

int AskChallengeAnswer(const std::string& text, char* typed, long long seconds) {
  std::memset(typed, 0, kPasswordSize);
  if (SendString(("\r\n" + text + " ").c_str()) != 0) return -1;
  int r = ReadCallerLine(typed, kPasswordSize, '.', seconds);
  return r == 0 || r == -3 ? r : -1;
}

int CheckPassword() {
  if (!g_settings.UserPassword) return 0;
  char typed[kPasswordSize];
  int r = AskPassword(typed);
  const char* stored = g_settings.UserPassword->c_str();
  int hashed = IsHashedPassword(stored);
  int equal = r == 0 && (hashed ? TypedMatchesHash(typed, stored) : SecretsEqual(typed, stored));
  Wipe(typed, sizeof typed);
  if (r != 0) return -1;
  if (equal) return 0;
  // The operator learns why nobody gets in on this entry; the caller sees a wrong password.
  if (hashed && !HashIsUsable(stored)) ConsolePrint("\r\nVELDAN: Not a usable {CRYPT} hash in the user list!\r\n");
  g_settings.EventMessage = "SECURITY EVENT, WRONG PASSWORD!";
  LogEvent('S');
  return -2;
}
