// The findings of the configuration check, gathered and then printed in line order.
#pragma once

#include <string>
#include <utility>
#include <vector>

enum class Severity { Note, Warning, Error };

struct Finding {
  int line;  // 0: the file as a whole, or a setting that keeps its default
  Severity severity;
  std::string text;
};

struct CheckReport {
  std::string path;
  std::vector<Finding> findings;

  void Add(int line, Severity severity, std::string text) { findings.push_back({line, severity, std::move(text)}); }
  void Note(int line, std::string text) { Add(line, Severity::Note, std::move(text)); }
  void Warn(int line, std::string text) { Add(line, Severity::Warning, std::move(text)); }
  void Error(int line, std::string text) { Add(line, Severity::Error, std::move(text)); }
};

// The line that set a key ("LIST:"), 0 when the setting keeps its default.
struct SettingLines {
  virtual ~SettingLines() = default;
  virtual int LineOf(const char* key) const = 0;
};
