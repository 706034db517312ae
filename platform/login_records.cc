#include "platform/login_records.h"

#include <fcntl.h>
#include <paths.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstring>
#include <string>

#include "log/log_text.h"

namespace {

std::string g_utmp_path;
std::string g_wtmp_path;
std::string g_btmp_path;
std::string g_line;  // ut_line of the entry written, empty while none is open

// Copies text into a fixed-size utmpx field, cut where it does not fit (such fields need no
// terminating NUL).
template <size_t N>
void Fill(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

// An entry for line, stamped with our pid, session and the time.
struct utmpx Entry(short type, const std::string& line, const std::string& user, const std::string& host) {
  struct utmpx ut;
  std::memset(&ut, 0, sizeof ut);
  ut.ut_type = type;
  ut.ut_pid = getpid();
  Fill(ut.ut_line, line);
  Fill(ut.ut_id, line.size() > sizeof ut.ut_id ? line.substr(line.size() - sizeof ut.ut_id) : line);
  Fill(ut.ut_user, user);
  Fill(ut.ut_host, host);
  ut.ut_session = getsid(0);
  struct timeval now;
  gettimeofday(&now, nullptr);
  ut.ut_tv.tv_sec = static_cast<decltype(ut.ut_tv.tv_sec)>(now.tv_sec);
  ut.ut_tv.tv_usec = static_cast<decltype(ut.ut_tv.tv_usec)>(now.tv_usec);
  return ut;
}

void Write(short type, const std::string& user, const std::string& host) {
  struct utmpx ut = Entry(type, g_line, user, host);
  if (!g_utmp_path.empty() && utmpxname(g_utmp_path.c_str()) == 0) {
    setutxent();
    pututxline(&ut);
    endutxent();
  }
  if (!g_wtmp_path.empty()) updwtmpx(g_wtmp_path.c_str(), &ut);
}

// The caller's text as logs show it (see log/log_text.h): `who` and `last` print it as it
// is, so no control (C0, C1, bidirectional) may reach their reader's terminal.
std::string Printable(const char* text) { return TextForLog(text ? text : ""); }

}  // namespace

void InitLoginRecords() {
  const char* utmp = getenv("VELDAN_UTMP");
  const char* wtmp = getenv("VELDAN_WTMP");
  const char* btmp = getenv("VELDAN_BTMP");
  SetLoginRecordFiles(utmp ? utmp : _PATH_UTMPX, wtmp ? wtmp : _PATH_WTMPX);
  SetFailedLoginFile(btmp ? btmp : kSystemBtmp);
}

void SetFailedLoginFile(const char* btmp_path) { g_btmp_path = btmp_path ? btmp_path : ""; }

void SetLoginRecordFiles(const char* utmp_path, const char* wtmp_path) {
  g_utmp_path = utmp_path ? utmp_path : "";
  g_wtmp_path = wtmp_path ? wtmp_path : "";
  g_line.clear();
}

std::string LineNameForDevice(const char* device) {
  if (!device) return "";
  char* resolved = realpath(device, nullptr);
  std::string line = resolved ? resolved : device;
  free(resolved);
  if (line.rfind("/dev/", 0) == 0) line.erase(0, 5);
  return line;
}

void RecordLineWaiting(const char* device) {
  if (g_utmp_path.empty() && g_wtmp_path.empty()) return;
  g_line = LineNameForDevice(device);
  if (g_line.empty()) return;
  Write(LOGIN_PROCESS, "LOGIN", "");
}

void RecordLineInUse(const char* user, const char* host) {
  if (g_line.empty()) return;
  Write(USER_PROCESS, Printable(user), Printable(host));
}

void RecordLineFree() {
  if (g_line.empty()) return;
  Write(DEAD_PROCESS, "", "");
  g_line.clear();
}

void RecordFailedLogin(const char* device, const char* user, const char* host) {
  if (g_btmp_path.empty()) return;
  std::string line = LineNameForDevice(device);
  std::string name = user && *user ? Printable(user) : "(unknown)";
  struct utmpx ut = Entry(LOGIN_PROCESS, line, name, Printable(host));
  // Made here, not by updwtmpx, which would leave it readable by all: a caller sometimes
  // types a password at "Login:", and btmp keeps what was typed there.
  int fd = open(g_btmp_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  close(fd);
  updwtmpx(g_btmp_path.c_str(), &ut);
}
