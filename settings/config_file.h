// The configuration file: lines of a key, its colon and a value, that override the defaults.
//
// A line that starts with no known key is ignored, so anything else serves as a comment.
// Keys are case-sensitive and compared over their length, the colon included.
//
// One reader serves the run and the configuration check (veldan --check): the check passes
// a ConfigObserver and so sees every line exactly as the run reads it.
#pragma once

#include <string>
#include <vector>

// Why ReadConfigFile failed: the words for the operator and the line they concern (0: the
// file as a whole). An unknown value is already reported with its line by the reader, so its
// text stays empty.
struct ConfigReadError {
  int line = 0;
  std::string text;
};

// What the reader meets, line by line, for a caller that looks closer than a run does.
class ConfigObserver {
 public:
  virtual ~ConfigObserver() = default;
  // A non-empty folded line, before it is applied. key is the key it starts with ("PORT:"),
  // or nullptr for a line that is no setting (a comment, to the run).
  virtual void OnLine(int number, const char* line, const char* key) = 0;
  // The line's value is not one its key knows: a run stops there and refuses the file. The
  // reader then reads on, and prints nothing itself.
  virtual void OnUnknownValue(int number, const char* line) = 0;
};

// LOCKOUT: N SECONDS takes 1 to kLockoutMaxFailures failures within 1 to kLockoutMaxSeconds
// seconds (30 days); an empty value is off.
inline constexpr int kLockoutMaxFailures = 1000;
inline constexpr int kLockoutMaxSeconds = 30 * 24 * 3600;

// The keys a line may start with, in upper case with their colon.
extern const std::vector<const char*> kConfigKeys;

// 1 when key (one of kConfigKeys) takes a number, else 0.
int ConfigKeyTakesNumber(const char* key);

// Reads the whole file. Returns 0, or -1 when it cannot be opened or read, holds a line too
// long, holds a value its key does not know (printed with its line number), memory runs out
// or the close fails; *error (when given) then says why. Settings stored before a failure
// stay stored. With an observer the reader tells it every line and does not stop at an
// unknown value.
int ReadConfigFile(const char* path, ConfigReadError* error = nullptr, ConfigObserver* observer = nullptr);
