#include "main/config_check.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "main/call_back.h"
#include "main/check_report.h"
#include "main/setting_targets.h"
#include "platform/console.h"
#include "settings/config_file.h"
#include "settings/text_rules.h"

namespace {

// The numeric keys that are waits, and what each waits for.
struct WaitKey {
  const char* key;
  const char* what;
};
const WaitKey kWaits[] = {
    {"ATIM:", "the wait for CONNECT after answering"},
    {"LTIM:", "the time for typing the login name"},
    {"PTIM:", "the time for typing the password"},
    {"RTIM:", "the wait for a ring"},
    {"ITIM:", "the wait for each modem response"},
    {"WTIM:", "the time a write to the port may take"},
};

const char* WaitOf(const char* key) {
  for (const WaitKey& w : kWaits) {
    if (std::strcmp(w.key, key) == 0) return w.what;
  }
  return nullptr;
}

std::string Name(const char* key) { return std::string(key, std::strlen(key) - 1); }

std::string Upper(std::string s) {
  for (char& c : s) c = UpperCase(c);
  return s;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsWordByte(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '-'; }

// Edits (insert, delete, change, swap of two neighbours) that turn a into b.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The known key (with its colon) that the word most likely meant, or nullptr when none is
// near: at most two edits, and fewer than the word has letters.
const char* NearestKey(const std::string& word) {
  std::string upper = Upper(word);
  const char* best = nullptr;
  size_t best_distance = 3;
  for (const char* key : kConfigKeys) {
    size_t d = EditDistance(upper, Name(key));
    if (d < best_distance && d < upper.size()) {
      best = key;
      best_distance = d;
    }
  }
  return best;
}

// The key (with its colon) that the word names in any case, or nullptr.
const char* KeyNamed(const std::string& word) {
  std::string upper = Upper(word) + ":";
  for (const char* key : kConfigKeys) {
    if (upper == key) return key;
  }
  return nullptr;
}

class Checker : public ConfigObserver, public SettingLines {
 public:
  explicit Checker(CheckReport* report) : report_(report) {}

  void OnLine(int number, const char* line, const char* key) override {
    if (!key) {
      CheckKeyPosition(number, line);
      return;
    }
    auto seen = lines_.find(key);
    if (seen != lines_.end()) {
      report_->Warn(number, Name(key) + ": given again: this line replaces line " + std::to_string(seen->second));
    }
    lines_[key] = number;
    if (ConfigKeyTakesNumber(key)) CheckNumber(number, key, line + std::strlen(key));
  }

  void OnUnknownValue(int number, const char* line) override {
    report_->Error(number, std::string("Unknown value: ") + line);
  }

  int LineOf(const char* key) const override {
    auto it = lines_.find(key);
    return it == lines_.end() ? 0 : it->second;
  }

 private:
  // A line that a run takes for a comment but that looks like a setting.
  void CheckKeyPosition(int number, const char* line) {
    if (!IsLetter(line[0])) return;
    size_t n = 0;
    while (IsWordByte(line[n])) ++n;
    std::string word(line, n);
    const char* rest = line + n;
    const char* named = KeyNamed(word);
    const char* comment = ": a run takes this line for a comment";
    if (*rest == ':') {
      std::string text = "unknown key \"" + word + ":\"";
      if (named) {
        text += " (keys are written in capitals: \"" + std::string(named) + "\")";
      } else if (const char* near = NearestKey(word)) {
        text += " (did you mean \"" + std::string(near) + "\"?)";
      }
      report_->Warn(number, text + comment);
      return;
    }
    if (!named) return;
    if (std::strncmp(rest, " :", 2) == 0) {
      report_->Warn(number, "\"" + word + " :\" has a blank before its colon" + comment + " (write \"" +
                                std::string(named) + "\")");
      return;
    }
    // "INCL BRN" or "ring 2": a key without its colon. A sentence that happens to start with
    // a key's name in lower case ("Ring twice, then answer") is left alone.
    int words = 1;
    for (const char* p = rest; *p; ++p) words += *p == ' ' ? 1 : 0;
    if (word == Upper(word) || words <= 2) {
      report_->Warn(number, "\"" + word + "\" without its colon" + comment + " (write \"" + std::string(named) + "\")");
    }
  }

  // A number as a run reads it, and whether it says what it seems to.
  void CheckNumber(int number, const char* key, const char* value) {
    while (IsWhitespace(*value)) ++value;
    std::string name = Name(key);
    int32_t used = ReadDecimal(value);
    const char* wait = WaitOf(key);
    std::string text;
    const char* p = value + (*value == '-' ? 1 : 0);
    size_t digits = std::strspn(p, "0123456789");
    bool plain = digits > 0 && p[digits] == '\0';
    if (!*value) {
      text = name + ": no value: a run uses 0";
    } else if (!plain) {
      text = name + ": \"" + value + "\" is not a plain decimal number: a run uses " + std::to_string(used);
    } else if (std::strtoll(value, nullptr, 10) != used) {
      text = name + ": " + value + " is out of range: a run uses " + std::to_string(used);
    } else if (used < 0) {
      text = name + ": " + value + " is negative";
    }
    std::string prefix = text.empty() ? name + ": " + std::to_string(used) + ": " : text + "; ";
    if (used <= 0 && wait) {
      text = prefix + wait + " ends within a second";
    } else if (used <= 0 && std::strcmp(key, "RING:") == 0) {
      text = prefix + "it counts as 1 ring";
    } else if (used <= 0 && std::strcmp(key, "CBTRIES:") == 0) {
      text = prefix + "it counts as 1 try";
    } else if (used > kMaxCallBackTries && std::strcmp(key, "CBTRIES:") == 0) {
      text = prefix + "a call-back dials " + std::to_string(kMaxCallBackTries) + " times at most";
    } else if (used > kMaxCallBackWaitSeconds && (std::strcmp(key, "CBDELAY:") == 0 || std::strcmp(key, "CBPAUSE:") == 0)) {
      text = prefix + "a call-back waits " + std::to_string(kMaxCallBackWaitSeconds) + " seconds at most";
    }
    if (!text.empty()) report_->Warn(number, text);
  }

  CheckReport* report_;
  std::map<std::string, int> lines_;
};

const char* Plural(size_t n, const char* one, const char* more) { return n == 1 ? one : more; }

// Prints the findings in line order (those of the whole file last) and the summary; returns
// the exit code.
int PrintReport(CheckReport* report) {
  std::stable_sort(report->findings.begin(), report->findings.end(), [](const Finding& a, const Finding& b) {
    return (a.line ? a.line : INT_MAX) < (b.line ? b.line : INT_MAX);
  });
  size_t errors = 0, warnings = 0;
  for (const Finding& f : report->findings) {
    const char* label = f.severity == Severity::Error ? "error" : f.severity == Severity::Warning ? "warning" : "note";
    errors += f.severity == Severity::Error ? 1 : 0;
    warnings += f.severity == Severity::Warning ? 1 : 0;
    std::string where = report->path + (f.line ? ":" + std::to_string(f.line) : std::string());
    ConsolePrint("%s: %s: %s\n", where.c_str(), label, f.text.c_str());
  }
  if (errors == 0 && warnings == 0) {
    ConsolePrint("veldan: %s: configuration ok\n", report->path.c_str());
    return 0;
  }
  ConsolePrint("veldan: %s: %zu %s, %zu %s%s\n", report->path.c_str(), errors, Plural(errors, "error", "errors"),
               warnings, Plural(warnings, "warning", "warnings"),
               errors ? ": a run refuses this file" : ": a run starts");
  return errors ? 12 : 1;
}

}  // namespace

int CheckConfiguration(const char* path) {
  CheckReport report;
  report.path = path;
  Checker checker(&report);
  ConfigReadError error;
  if (ReadConfigFile(path, &error, &checker) != 0 && !error.text.empty()) {
    // The file cannot be read to its end: what was read is checked no further.
    report.Error(error.line, error.text);
    return PrintReport(&report);
  }
  CheckPort(checker, &report);
  CheckNamedFiles(checker, &report);
  CheckPrograms(checker, &report);
  return PrintReport(&report);
}
