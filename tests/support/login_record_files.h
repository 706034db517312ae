// Temporary utmp and wtmp files for the login records of a test, read back through the C
// library.
#pragma once

#include <utmpx.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

class LoginRecordFiles {
 public:
  // Creates both files empty and points the login records at them.
  LoginRecordFiles();
  // Points the login records nowhere again.
  ~LoginRecordFiles();

  // Every record in the file, in order.
  std::vector<utmpx> Records(const std::string& path) const;
  // The records as "TYPE user line id host", joined by "|".
  std::string Utmp() const { return Describe(Records(utmp)); }
  std::string Wtmp() const { return Describe(Records(wtmp)); }
  static std::string Describe(const std::vector<utmpx>& records);

  TempDir dir;
  std::string utmp, wtmp;
};
