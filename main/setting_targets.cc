/*
 * Looks at what the loaded settings name (files, port, programs) and adds what it finds to a
 * CheckReport, each finding tied to the line of its setting. The three functions at the end build
 * a TargetChecker and call its methods, and a finding in one check does not keep the next from
 * running. A file name goes through Expand, which gives either the whole path or, when part of it
 * is known only during a call, the folder to look at; the facts from LookAtFile then decide the
 * message. The values come from the global g_settings, so it must be filled first. Both list
 * checks read through the global LineBuffer, so no other reader may use it while they loop.
 */
#include "main/setting_targets.h"

#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admission/callback_list.h"
#include "admission/password_hash.h"
#include "admission/radius_client.h"
#include "admission/user_list.h"
#include "main/start_checks.h"
#include "platform/error_text.h"
#include "platform/file_facts.h"
#include "platform/input_file.h"
#include "platform/port_name.h"
#include "settings/line_reader.h"
#include "settings/settings.h"
#include "settings/text_rules.h"
#include "templates/template.h"

const char* g_console_list_path = "/sys/class/tty/console/active";

namespace {

// Text files are read this far for their line ends.
constexpr size_t kTextFileLimit = 1 << 20;

// Where a run finds programs named without a "/" when PATH is not set (systemd's default).
constexpr char kDefaultPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Words /bin/sh runs itself, whatever PATH holds.
const char* const kShellBuiltins[] = {"exec", "echo", "printf", "test", "true", "false", "cd", "exit",
                                       "eval", "read", "set", "trap", "wait", "command", "kill", "pwd"};

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The macros whose values exist only during a call, or change from run to run.
bool IsCallMacro(char c) { return c && std::strchr("ACEKLNOS", UpperCase(c)); }

// A file name template, expanded as far as it can be before a call.
struct Target {
  // Empty when ExpandTemplate gave no text.
  std::string path;  // what a run opens; when !whole, the folder that will hold it
  bool whole = true;
  char macro = 0;    // !whole: the first macro known only during a call
};

// Stops at the first call macro and keeps the deepest folder before it. "/var/log/line%N.txt" is
// cut at the "%", the prefix "/var/log/line" loses its last part, and the result is "/var/log"
// with whole false and macro 'N'. Without a call macro the full name is expanded.
Target Expand(const std::string& tmpl) {
  Target t;
  size_t cut = std::string::npos;
  // The bound leaves room for the character after "%", so a lone "%" at the end is passed over and
  // an empty template skips the loop.
  for (size_t i = 0; i + 1 < tmpl.size(); ++i) {
    if (tmpl[i] != '%') continue;
    if (IsCallMacro(tmpl[i + 1])) {
      cut = i;
      break;
    }
    // Skipping the second character as well keeps "%%N" a literal percent sign followed by N;
    // otherwise its second "%" would be taken for the start of %N.
    ++i;  // "%%" and the other macros
  }
  if (cut == std::string::npos) {
    const char* expanded = ExpandTemplate(tmpl.c_str(), TemplatePurpose::FileName);
    t.path = expanded ? expanded : "";
    return t;
  }
  t.whole = false;
  t.macro = UpperCase(tmpl[cut + 1]);
  std::string prefix = tmpl.substr(0, cut);
  size_t slash = prefix.rfind('/');
  if (slash == std::string::npos) {
    // With no slash before the macro the file would land in the working directory; Locate then
    // reports "." as relative.
    t.path = ".";
  } else if (slash == 0) {
    // The general case below would cut "/" down to an empty string.
    t.path = "/";
  } else {
    // The folder part may still hold macros that are known before a call, so it is expanded too.
    const char* expanded = ExpandTemplate(prefix.substr(0, slash).c_str(), TemplatePurpose::FileName);
    t.path = expanded ? expanded : "";
  }
  return t;
}

// Keeps a reference to the lines and a pointer to the report and owns neither, so both must
// outlive it. Methods take keys with their colon ("LIST:"), the form given to LineOf; Name strips
// it for the messages.
class TargetChecker {
 public:
  TargetChecker(const SettingLines& lines, CheckReport* report) : lines_(lines), report_(report) {}

  // Expands the key's template; warns about a relative name and notes a name known only
  // during a call. Returns the target.
  Target Locate(const char* key, const std::string& tmpl) {
    Target t = Expand(tmpl);
    int line = lines_.LineOf(key);
    std::string name = Name(key);
    // Judges the expanded path, not the template, so a name that starts with a macro counts as
    // absolute if its value starts with "/". An empty path is left to the look-up that follows.
    if (!t.path.empty() && t.path[0] != '/') {
      report_->Warn(line, name + ": " + Quoted(tmpl) + " is relative to the working directory: here " +
                              WorkingDirectory() + "; under the unit /, unless WorkingDirectory= says otherwise");
    }
    if (!t.whole) {
      report_->Note(line, name + ": " + Quoted(tmpl) + " holds %" + std::string(1, t.macro) +
                              ", known only during a call: only the folder " + t.path + " is checked");
    }
    return t;
  }

  // A file a run reads: there, a plain file, readable. Returns its path when it is, else ""
  // (having warned). consequence: what a run then does.
  std::string Readable(const char* key, const std::string& tmpl, const char* consequence) {
    Target t = Locate(key, tmpl);
    int line = lines_.LineOf(key);
    std::string name = Name(key);
    FileFacts f;
    // Only the folder can be judged here. The result is "" even when the folder is good, so
    // callers that go on to read the content stop there without a further message.
    if (!t.whole) {
      if (LookAtFile(t.path.c_str(), &f) != 0) {
        report_->Warn(line, name + ": folder " + t.path + ": " + ErrorText(f.error) + ": " + consequence);
      } else if (!f.folder) {
        report_->Warn(line, name + ": " + t.path + " is not a folder: " + consequence);
      }
      return "";
    }
    if (LookAtFile(t.path.c_str(), &f) != 0) {
      report_->Warn(line, name + ": " + t.path + ": " + ErrorText(f.error) + ": " + consequence);
    } else if (f.folder) {
      report_->Warn(line, name + ": " + t.path + " is a folder, not a file: " + consequence);
    } else if (!f.regular) {
      report_->Warn(line, name + ": " + t.path + " is not a plain file: " + consequence);
    } else if (!f.readable) {
      report_->Warn(line, name + ": " + t.path + " is not readable for this user: " + consequence);
    } else {
      return t.path;
    }
    return "";
  }

  // A log that does not exist yet is no finding as long as its folder is writable. So a failed
  // look at the file, whatever the error, falls through to the folder, while a file that is there
  // is judged alone. With a call macro in the name, t.path is already the folder.
  void LogFile() {
    if (!g_settings.FILE) return;
    const char* key = "FILE:";
    Target t = Locate(key, *g_settings.FILE);
    int line = lines_.LineOf(key);
    const char* lost = ": a run logs nothing";
    FileFacts f;
    if (t.whole && LookAtFile(t.path.c_str(), &f) == 0) {
      if (f.folder) {
        report_->Warn(line, "FILE: " + t.path + " is a folder, not a file" + lost);
      } else if (!f.writable) {
        report_->Warn(line, "FILE: " + t.path + " is not writable for this user" + lost);
      }
      return;
    }
    std::string folder = t.path;
    if (t.whole) {
      size_t slash = folder.rfind('/');
      // "veldan.log" gives ".", "/veldan.log" gives "/", and "/var/log/veldan.log" gives
      // "/var/log".
      folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    }
    if (LookAtFile(folder.c_str(), &f) != 0) {
      report_->Warn(line, "FILE: the log's folder " + folder + ": " + ErrorText(f.error) + lost);
    } else if (!f.folder) {
      report_->Warn(line, "FILE: the log's folder " + folder + " is not a folder" + lost);
    } else if (!f.writable) {
      report_->Warn(line, "FILE: the log's folder " + folder + " is not writable for this user" + lost);
    }
  }

  // A text the caller sees: its lines must end in CR LF, or each starts where the last ended.
  void TextFile(const char* key, const SettingString& setting, const char* consequence) {
    if (!setting) return;
    std::string path = Readable(key, *setting, consequence);
    std::string content;
    // An empty path means that Readable has already warned or that the name is known only during a
    // call; a failed read ends the check without a message.
    if (path.empty() || ReadSmallFile(path.c_str(), kTextFileLimit, &content) != 0) return;
    int line = 1;
    for (size_t i = 0; i < content.size(); ++i) {
      if (content[i] != '\n') continue;
      if (i == 0 || content[i - 1] != '\r') {
        report_->Warn(lines_.LineOf(key), Name(key) + ": " + path + ": line " + std::to_string(line) +
                                               " ends in LF without CR: the caller sees a staircase");
        // One warning per file is enough, so the scan ends at the first bad line.
        return;
      }
      ++line;
    }
  }

  // Notes the first line with a clear password and the first with a hashed one, then weighs them
  // against the file's permission bits. Only line numbers reach the report, not the passwords.
  void UserList() {
    if (!g_settings.LIST) {
      report_->Warn(lines_.LineOf("LIST:"), "LIST: no user list: a run cannot look up any caller");
      return;
    }
    std::string path = Readable("LIST:", *g_settings.LIST, "a run cannot look up any caller");
    if (path.empty()) return;
    FileFacts f;
    InputFile file;
    // Readable keeps its facts to itself, so the file is looked at again for the mode used after
    // the loop.
    if (LookAtFile(path.c_str(), &f) != 0 || OpenInputFile(&file, path.c_str()) != 0) return;
    // Read as a look-up reads it, line by line.
    int number = 0, first_clear = 0, first_hash = 0;
    // Outlives the loop on purpose: 0 is the end of the file, and a negative value is a line too
    // long to read.
    int r;
    while ((r = ReadNormalizedLine(&file)) > 0) {
      ++number;
      int comma, colon;
      SplitUserLine(LineBuffer, &comma, &colon);
      // Lines without a password part are skipped only after they were counted, so the reported
      // numbers match the file.
      if (comma < 0) continue;
      const char* password = UserLinePassword(LineBuffer, comma);
      if (!*password) continue;
      // Picks the counter that fits this password. Zero means "none yet", which works because line
      // numbers start at 1.
      int& first = IsHashedPassword(password) ? first_hash : first_clear;
      if (!first) first = number;
    }
    CloseInputFile(&file);
    // The buffer still holds text of the last line read, which may include a password.
    // explicit_bzero is used because the compiler may not drop it as a useless write.
    explicit_bzero(LineBuffer, sizeof LineBuffer);
    int line = lines_.LineOf("LIST:");
    if (r < 0) {
      // The failing line was not counted, hence number + 1. The limits leave out one position of
      // the buffer size.
      report_->Warn(line, "LIST: " + path + ": line " + std::to_string(number + 1) + " is longer than " +
                              std::to_string(kFoldedLineLimit - 1) + " characters: a run finds no name from there on");
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", f.mode);
    // Bit 004 is read permission for others and 040 for the group. At most one message results,
    // the gravest first: with a clear password, mode 0644 is an error and 0640 a warning. If all
    // passwords are hashed, 0644 gives a warning and 0640 nothing.
    if (first_clear && (f.mode & 004)) {
      report_->Error(line, "LIST: " + path + " holds passwords in clear text (line " + std::to_string(first_clear) +
                               ") and everyone may read it (mode " + mode + ")");
    } else if (first_clear && (f.mode & 040)) {
      report_->Warn(line, "LIST: " + path + " holds passwords in clear text (line " + std::to_string(first_clear) +
                              ") and its group may read it (mode " + mode + ")");
    } else if (first_hash && (f.mode & 004)) {
      report_->Warn(line, "LIST: " + path + " holds password hashes (line " + std::to_string(first_hash) +
                              ") and everyone may read them (mode " + mode + ")");
    }
  }

  // The call-back list, read as a run reads it, and the dial prefix its numbers follow.
  void CallBackList() {
    if (!g_settings.CALLBACK) return;
    const char* refused = ": that caller is never let in (exit code 18)";
    std::string path = Readable("CALLBACK:", *g_settings.CALLBACK, "a run lets no caller in (exit code 18)");
    int line = lines_.LineOf("CALLBACK:");
    // Without a usable list only this part is skipped; the dial prefix further down is checked all
    // the same.
    if (!path.empty()) {
      InputFile file;
      if (OpenInputFile(&file, path.c_str()) == 0) {
        int number = 0;
        int r;
        while ((r = ReadNormalizedLine(&file)) > 0) {
          ++number;
          char* dial = SplitCallBackLine(LineBuffer);
          // A line that yields no number to dial is no entry to judge, though it still counts
          // towards the line number.
          if (!dial) continue;
          if (const char* problem = DialNumberProblem(dial)) {
            report_->Warn(line, "CALLBACK: " + path + ": line " + std::to_string(number) + ": the entry of " +
                                    Quoted(LineBuffer) + " is not used: " + problem + refused);
          }
        }
        CloseInputFile(&file);
        // As in UserList, the line that could not be read is the one after the last counted.
        if (r < 0) {
          report_->Warn(line, "CALLBACK: " + path + ": line " + std::to_string(number + 1) + " is longer than " +
                                  std::to_string(kFoldedLineLimit - 1) + " characters: a run lets no caller in (exit code 18)");
        }
      }
    }
    // The prefix is the operator's own, but it must still be a dial command, and one that
    // leaves the modem dialling rather than in command state.
    std::string prefix = g_settings.DIAL ? *g_settings.DIAL : "ATDT";
    // Only the copy is put in upper case, so "atdt0" passes and a refused prefix is still shown as
    // written. A prefix shorter than three characters, such as "AT", simply compares unequal.
    std::string upper = prefix;
    for (char& ch : upper) ch = UpperCase(ch);
    if (upper.compare(0, 3, "ATD") != 0 || prefix.find(';') != std::string::npos) {
      report_->Warn(lines_.LineOf("DIAL:"), "DIAL: " + Quoted(prefix) +
                                                 " is no dial command (ATD..., without \";\"): a call-back will fail");
    }
  }

  void Radius() {
    if (!g_settings.RADIUS) return;
    // Called for its messages about a relative or call-dependent name; the returned target is not
    // needed, as CheckRadiusConfig does the real check.
    Locate("RADIUS:", *g_settings.RADIUS);
    int line = lines_.LineOf("RADIUS:");
    std::string reason;
    int r = CheckRadiusConfig(&reason);
    if (r == kRadiusCheckFailed) {
      // A run tries again at its next start (exit code 26).
      report_->Warn(line, "The RADIUS configuration " + *g_settings.RADIUS + " could not be checked: " + reason);
    } else if (r != 0 && r != kRadiusCheckStopped) {
      // An error, since a run refuses such a configuration with exit code 12. A check cut short by
      // a stop signal has reached no verdict and adds nothing.
      report_->Error(line, "Invalid RADIUS configuration " + *g_settings.RADIUS + ": " + reason);
    }
    // Depends on the setting alone, so it is reported even when the check above failed; a run
    // prints its warning only after that check has passed.
    if (g_settings.RADIUSMA == kRadiusMaOptional) {
      report_->Warn(lines_.LineOf("RADIUSMA:"),
                    "RADIUSMA: optional takes RADIUS replies without a Message-Authenticator; this line is open to "
                    "forged replies (BlastRADIUS, CVE-2024-3596).");
    }
  }

  void Port() {
    int line = lines_.LineOf("PORT:");
    if (!g_settings.PORT) {
      report_->Warn(line, "PORT: no port: a run cannot open one");
      return;
    }
    std::string path = DevicePathForPort(g_settings.PORT->c_str());
    const char* fails = ": a run fails to open it (exit code 13)";
    FileFacts f;
    if (LookAtFile(path.c_str(), &f) != 0) {
      report_->Warn(line, "PORT: " + path + ": " + ErrorText(f.error) + fails);
    } else if (!f.char_device || !f.terminal) {
      // The console test comes after this one because it compares device numbers, which needs a
      // character device.
      report_->Warn(line, "PORT: " + path + " is not a terminal" + fails);
    } else if (IsConsole(f.device)) {
      report_->Warn(line, "PORT: " + path + " is the system console (" + g_console_list_path +
                              "): a run would talk to the modem over the kernel's messages");
    }
    // Runs whatever was found above, even for a missing port, and is an error because a run ends
    // with exit code 12 on it.
    std::string message;
    if (CheckPortIsTheDevice(&message) != 0) report_->Error(line, message);
  }

  // Checks the quoting of %L and %N first, then finds the program word and looks for its file. A
  // quoting error does not end the check, so both kinds of finding can appear together.
  void Program(const char* key, const SettingString& setting) {
    if (!setting) return;
    int line = lines_.LineOf(key);
    std::string name = Name(key);
    std::string message;
    if (CheckCommandTemplate(name.c_str(), setting->c_str(), &message) != 0) report_->Error(line, message);
    // The first word that /bin/sh runs: after "exec" and after variable assignments.
    const char* p = setting->c_str();
    // In "exec TERM=vt100 /usr/sbin/pppd" the loop passes over "exec" and over "TERM=vt100", where
    // the first character that cannot be in a name is the "=" itself, and stops at
    // "/usr/sbin/pppd". In "/opt/a=b/run" that character is the leading "/", so the word is a
    // program. At the end of the text the word is empty, which also ends the loop.
    std::string word;
    for (;;) {
      while (*p == ' ') ++p;
      size_t n = std::strcspn(p, " ");
      word.assign(p, n);
      p += n;
      size_t eq = word.find('=');
      bool assignment = eq != std::string::npos && eq > 0 &&
                        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") == eq;
      if (word != "exec" && !assignment) break;
    }
    if (word.empty()) return;
    // These characters start a macro or mean something to the shell, so the word is not yet a file
    // name. That is no fault, hence a note.
    if (word.find_first_of("%$`'\"\\(){}<>|&;*?[~!#") != std::string::npos) {
      report_->Note(line, name + ": the program " + Quoted(word) + " is known only when the shell runs it");
      return;
    }
    std::string path = word;
    // The shell searches PATH only for a word without a slash. Its own commands are tried first
    // because they need no file.
    if (word.find('/') == std::string::npos) {
      for (const char* builtin : kShellBuiltins) {
        if (word == builtin) return;
      }
      path = FindInPath(word);
      if (path.empty()) {
        const char* search = std::getenv("PATH");
        report_->Warn(line, name + ": the program " + Quoted(word) + " is not in PATH (" +
                                (search ? search : kDefaultPath) + "): a run cannot start it");
        return;
      }
    } else if (word[0] != '/') {
      // Only a warning: the look-up below still goes ahead, from the current working directory.
      report_->Warn(line, name + ": the program " + Quoted(word) + " is relative to the working directory: here " +
                              WorkingDirectory() + "; under the unit /, unless WorkingDirectory= says otherwise");
    }
    FileFacts f;
    if (LookAtFile(path.c_str(), &f) != 0) {
      report_->Warn(line, name + ": the program " + path + ": " + ErrorText(f.error) + ": a run cannot start it");
    } else if (!f.regular || !f.executable) {
      report_->Warn(line, name + ": the program " + path + " is not an executable file: a run cannot start it");
    }
  }

 private:
  // Drops the final colon, "LIST:" to "LIST". The key must not be empty, or the length would wrap
  // around.
  static std::string Name(const char* key) { return std::string(key, std::strlen(key) - 1); }

  // 1 when device is one of the devices the kernel writes its console messages to.
  static bool IsConsole(unsigned long device) {
    std::string names;
    // The result is ignored: if the list cannot be read, /dev/console is still compared. The blank
    // before "console" keeps it apart from the last name read, so "tty0 ttyS0" leads to /dev/tty0,
    // /dev/ttyS0 and /dev/console.
    ReadSmallFile(g_console_list_path, 4096, &names);
    names += " console";
    size_t pos = 0;
    while (pos < names.size()) {
      size_t start = names.find_first_not_of(" \t\n", pos);
      if (start == std::string::npos) break;
      size_t end = names.find_first_of(" \t\n", start);
      if (end == std::string::npos) end = names.size();
      FileFacts f;
      std::string path = "/dev/" + names.substr(start, end - start);
      // Compares device numbers, not names, so a port reached under another name is recognised
      // too.
      if (LookAtFile(path.c_str(), &f) == 0 && f.char_device && f.device == device) return true;
      pos = end;
    }
    return false;
  }

  // The executable file that a search of PATH finds for word, or "".
  static std::string FindInPath(const std::string& word) {
    const char* search = std::getenv("PATH");
    // The default serves only when PATH is unset. A PATH that is set but empty is one empty entry,
    // which means the current directory.
    std::string dirs = search ? search : kDefaultPath;
    size_t pos = 0;
    for (;;) {
      size_t end = dirs.find(':', pos);
      std::string dir = dirs.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      // An empty entry stands for the current directory: "/bin::/usr/bin" is searched as /bin,
      // ".", /usr/bin.
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + word;
      FileFacts f;
      if (LookAtFile(candidate.c_str(), &f) == 0 && f.regular && f.executable) return candidate;
      // Tested after the candidate, so the last entry, which no colon follows, is searched as
      // well.
      if (end == std::string::npos) return "";
      pos = end + 1;
    }
  }

  const SettingLines& lines_;
  CheckReport* report_;
};

}  // namespace

void CheckNamedFiles(const SettingLines& lines, CheckReport* report) {
  TargetChecker c(lines, report);
  c.LogFile();
  c.UserList();
  c.TextFile("HELO:", g_settings.HELO, "a run ends at the welcome text (exit code 16)");
  c.TextFile("POST:", g_settings.POST, "callers for the BBS get no further (exit code 21)");
  // Only the file's presence and readability count here; its content is not looked at, so the
  // returned path is dropped.
  if (g_settings.DENY) c.Readable("DENY:", *g_settings.DENY, "a run answers every call");
  c.CallBackList();
  c.Radius();
}

void CheckPort(const SettingLines& lines, CheckReport* report) { TargetChecker(lines, report).Port(); }

void CheckPrograms(const SettingLines& lines, CheckReport* report) {
  TargetChecker c(lines, report);
  c.Program("PPP:", g_settings.PPP);
  c.Program("BBS:", g_settings.BBS);
  c.Program("APPP:", g_settings.APPP);
}
