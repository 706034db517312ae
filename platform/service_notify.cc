#include "platform/service_notify.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log/log_text.h"
#include "platform/unix_datagram.h"

namespace {

std::string g_notify_socket;  // empty: not run by a manager that listens

}  // namespace

void InitServiceNotify() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  SetNotifySocket(socket);
  unsetenv("NOTIFY_SOCKET");
}

void SetNotifySocket(const char* path) { g_notify_socket = path ? path : ""; }

int NotifyService(const char* assignments) {
  if (g_notify_socket.empty()) return 0;
  return SendUnixDatagram(g_notify_socket.c_str(), assignments, std::strlen(assignments));
}

namespace {

// Sends head followed by text as logs show it (see log/log_text.h): a caller's name can add
// no assignment, and nothing in it drives or reorders the terminal of systemctl status.
int NotifyWithText(const char* head, const char* text) {
  std::string message = head + TextForLog(text);
  return NotifyService(message.c_str());
}

}  // namespace

int NotifyStatus(const char* format, ...) {
  if (g_notify_socket.empty()) return 0;
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return NotifyWithText("STATUS=", text);
}

int NotifyReady(const char* status) { return NotifyWithText("READY=1\nSTATUS=", status); }
