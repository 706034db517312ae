/*
 * Points the login records at two empty temporary files for as long as the object lives, and turns
 * what lands in them into one string a test can compare.
 */
#include "tests/support/login_record_files.h"

#include <cstring>

#include "platform/login_records.h"

// dir is declared before utmp and wtmp, so the directory exists when their initialisers write into
// it.
LoginRecordFiles::LoginRecordFiles() : utmp(dir.Write("utmp", "")), wtmp(dir.Write("wtmp", "")) {
  SetLoginRecordFiles(utmp.c_str(), wtmp.c_str());
}

LoginRecordFiles::~LoginRecordFiles() { SetLoginRecordFiles(nullptr, nullptr); }

std::vector<utmpx> LoginRecordFiles::Records(const std::string& path) const {
  std::vector<utmpx> out;
  if (utmpxname(path.c_str()) != 0) return out;
  setutxent();
  while (utmpx* u = getutxent()) out.push_back(*u);
  endutxent();
  return out;
}

namespace {

// A utmpx text field that is completely full has no terminating NUL, so the length is capped at N.
template <size_t N>
std::string Field(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

}  // namespace

std::string LoginRecordFiles::Describe(const std::vector<utmpx>& records) {
  std::string out;
  for (const utmpx& u : records) {
    const char* type = u.ut_type == LOGIN_PROCESS  ? "LOGIN_PROCESS"
                       : u.ut_type == USER_PROCESS ? "USER_PROCESS"
                       : u.ut_type == DEAD_PROCESS ? "DEAD_PROCESS"
                                                   : "OTHER";
    if (!out.empty()) out += "|";
    out += std::string(type) + " " + Field(u.ut_user) + " " + Field(u.ut_line) + " " + Field(u.ut_id) + " " +
           Field(u.ut_host);
  }
  return out;
}
