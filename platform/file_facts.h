// What the file system says about a path, without opening it: for the configuration check,
// which must look at devices (the port, the console) without ever opening them.
#pragma once

#include <string>

struct FileFacts {
  int error = 0;  // errno of the look-up (its text: platform/error_text.h); 0 when the path exists
  bool folder = false;
  bool regular = false;
  bool char_device = false;
  bool terminal = false;      // a character device of the terminal subsystem (ttyS, ttyUSB, pty...)
  unsigned long device = 0;   // the device number of a device file
  unsigned mode = 0;          // permission bits, 07777
  // What this process may do with it (access(2): the real user's rights).
  bool readable = false;
  bool writable = false;
  bool executable = false;
};

// Looks at path, following symbolic links. Returns 0, or -1 with facts->error set.
int LookAtFile(const char* path, FileFacts* facts);

// The working directory, or "?" when it cannot be learnt.
std::string WorkingDirectory();

// Up to limit bytes of a regular file into *content. Returns 0, or -1 with errno set.
int ReadSmallFile(const char* path, size_t limit, std::string* content);
