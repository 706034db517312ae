// A temporary directory for a test's files, removed with everything in it at the end.
#pragma once

#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // Writes bytes to name inside the directory and returns the full path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  // The file's content, or "<missing>".
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};
