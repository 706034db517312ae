/*
 * Runs CheckConfiguration over small configuration files and compares what it prints, line by
 * line, and its exit code with tables of expected results. The fixture supplies a temporary
 * folder, a pseudo-terminal as the port, a console list and a user list, and writes each
 * configuration as three base lines plus the row's own. A FakeLine built before the call collects
 * the output in its console string, and the last line there is the summary, so most tests split it
 * off before comparing findings. The first test then reads the same file with ReadConfigFile and
 * looks into g_settings, which ties the checker's warnings to what a run does with the file.
 * Process-wide state, namely the console list path and the device variable, is put back after use.
 */
#include "main/config_check.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "main/setting_targets.h"
#include "main/start_checks.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

namespace {

// A pseudo-terminal to stand for the port; the test keeps its master side open.
class Pty {
 public:
  Pty() {
    // O_NOCTTY keeps the new terminal from becoming the test process's controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The path stays empty if any step fails, and SetUp stops the test on that. ptsname returns
    // storage that its next call may overwrite, so the name is copied at once; ThePortGuard has
    // two of these objects alive together.
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
  }
  ~Pty() {
    // Closing the master removes the terminal's device, so path() names a usable port only while
    // this object lives.
    if (master_ >= 0) close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not expanded again: replacing "a" by "aa" in "a-a" gives "aa-aa" and ends. The searched
  // text must not be empty, since an empty one is found at every position and the loop would not
  // end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// Splits at each LF and drops the LF itself. Text behind the last LF is left out, so output
// without a final line end would lack its last line here; an empty line between two LFs is kept as
// "".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// A few settings as text, to compare what a run reads.
std::string Probe(const std::string& name) {
  const Settings& s = g_settings;
  // Absent text settings show as "<absent>", which keeps them apart from a key given with an empty
  // value. A name that is not in this table makes at() throw, so a new row that probes another
  // setting needs an entry here first.
  std::map<std::string, std::function<std::string()>> probes = {
      {"LIST", [&] { return s.LIST.value_or("<absent>"); }}, {"INCL", [&] { return s.INCL.value_or("<absent>"); }},
      {"PORT", [&] { return s.PORT.value_or("<absent>"); }}, {"TASK", [&] { return s.TASK.value_or("<absent>"); }},
      {"RING", [&] { return std::to_string(s.RING); }},      {"RTIM", [&] { return std::to_string(s.RTIM); }},
      {"ATIM", [&] { return std::to_string(s.ATIM); }},      {"ITIM", [&] { return std::to_string(s.ITIM); }},
      {"PULSE", [&] { return std::to_string(s.PULSE); }},
  };
  return probes.at(name)();
}

// Every file a row may name: {dir} is a fresh folder, {pty} a pseudo-terminal (a clean
// port), {cfg} the configuration file. The first three lines of every file make a clean
// configuration; a row's own lines start at line 4.
class ConfigCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pty.path().empty());
    // The list names a terminal other than the pseudo-terminal, so the console warning stays out
    // of every test that does not rewrite this file.
    console_list = dir.Write("console-active", "ttyS0\n");
    // Only the pointer is stored, so console_list must stay unchanged and alive until TearDown
    // sets the path back.
    g_console_list_path = console_list.c_str();
    users = dir.Write("users", "ann\n");
    // Sets the mode explicitly, because the mode of a newly written file depends on the umask and
    // the checker looks at it.
    chmod(users.c_str(), 0600);
  }
  void TearDown() override { g_console_list_path = "/sys/class/tty/console/active"; }

  std::string Fill(const std::string& text) const {
    // {cfg} is taken from the member that WriteConfig sets, so expected findings can be filled in
    // only after the row's configuration has been written.
    return Replace(Replace(Replace(text, "{dir}", dir.path()), "{pty}", pty.path()), "{cfg}", cfg);
  }
  // A row that sets PORT, HELO or LIST itself finds a comment in that base line's place.
  std::string WriteConfig(const std::string& lines) {
    cfg = dir.Path("line.cfg");
    std::string base;
    for (const std::string& setting : {std::string("PORT: {pty}"), std::string("HELO:"), "LIST: " + users}) {
      std::string key = setting.substr(0, setting.find(':') + 1);
      // The key is compared with its colon and only at the start of a line. "PORT : com2"
      // therefore does not count as the row's own PORT, the base line stays, and the row can
      // expect PORT to be the pseudo-terminal still.
      bool own = lines.rfind(key, 0) == 0 || lines.find("\n" + key) != std::string::npos;
      base += (own ? "# " + key + " below" : setting) + "\n";
    }
    return dir.Write("line.cfg", Fill(base + lines));
  }

  TempDir dir;
  Pty pty;
  std::string console_list, users, cfg;
};

}  // namespace

TEST_F(ConfigCheckTest, EveryClassWithItsLineAndTheRunUnchanged) {
  std::string lf_text = dir.Write("lf.txt", "Welcome\nto the line\r\n");
  dir.Write("crlf.txt", "Welcome\r\n");
  dir.Write("not-executable", "#!/bin/sh\n");
  // The returned string is allocated with malloc and freed below. The finding for a relative HELO
  // quotes this folder, so the expected text has to be built while the test runs.
  char* here = get_current_dir_name();
  std::string cwd = here;
  free(here);
  struct Row {
    const char* name;
    std::string lines;
    // 0 means no finding, 1 warnings without an error, and 12 at least one error, whatever
    // warnings stand beside it.
    int code;
    std::vector<std::string> findings;  // every line before the summary
    // This is not implied by the code above: a quoted %L and a missing RADIUS file are errors with
    // code 12, yet ReadConfigFile accepts both files and returns 0. It returns -1 for unknown LINE
    // or HANGUP values and for a line that is too long.
    int read_result;                   // ReadConfigFile's, as a run reads the file
    const char* probe;
    // The value a run ends up with, which the warning's "a run uses" must match. "3o" gives 3, and
    // 4294967356, which is 2^32 + 60, gives 60.
    const char* value;
  } rows[] = {
      {"clean", "", 0, {}, 0, "PORT", "{pty}"},
      {"a mistyped key", "LSIT: users.dat\n", 1,
       {"{cfg}:4: warning: unknown key \"LSIT:\" (did you mean \"LIST:\"?): a run takes this line for a comment"},
       0, "LIST", "{dir}/users"},
      {"a key in lower case", "ring: 2\n", 1,
       {"{cfg}:4: warning: unknown key \"ring:\" (keys are written in capitals: \"RING:\"): a run takes this line for "
        "a comment"},
       0, "RING", "1"},
      {"a key without its colon", "INCL BRNE\n", 1,
       {"{cfg}:4: warning: \"INCL\" without its colon: a run takes this line for a comment (write \"INCL:\")"}, 0,
       "INCL", "<absent>"},
      {"a blank before the colon", "PORT : com2\n", 1,
       {"{cfg}:4: warning: \"PORT :\" has a blank before its colon: a run takes this line for a comment (write "
        "\"PORT:\")"},
       0, "PORT", "{pty}"},
      {"comments and sentences stay quiet", "# RTIM: 5\nRing twice, then answer\nhello\n", 0, {}, 0, "RTIM", "1800"},
      {"a number with a letter", "RTIM: 3o\n", 1,
       {"{cfg}:4: warning: RTIM: \"3o\" is not a plain decimal number: a run uses 3"}, 0, "RTIM", "3"},
      {"a negative wait", "RTIM: -5\n", 1,
       {"{cfg}:4: warning: RTIM: -5 is negative; the wait for a ring ends within a second"}, 0, "RTIM", "-5"},
      {"an empty wait", "ATIM:\n", 1,
       {"{cfg}:4: warning: ATIM: no value: a run uses 0; the wait for CONNECT after answering ends within a second"},
       0, "ATIM", "0"},
      {"a zero wait", "ITIM: 0\n", 1,
       {"{cfg}:4: warning: ITIM: 0: the wait for each modem response ends within a second"}, 0, "ITIM", "0"},
      {"zero where no wait needs time", "PULSE: 0\n", 0, {}, 0, "PULSE", "0"},
      {"zero rings", "RING: 0\n", 1, {"{cfg}:4: warning: RING: 0: it counts as 1 ring"}, 0, "RING", "0"},
      {"a number out of range", "ATIM: 4294967356\n", 1,
       {"{cfg}:4: warning: ATIM: 4294967356 is out of range: a run uses 60"}, 0, "ATIM", "60"},
      {"a key given twice", "TASK: a\nTASK: b\n", 1, {"{cfg}:5: warning: TASK: given again: this line replaces line 4"},
       0, "TASK", "b"},
      {"a missing log folder", "FILE: {dir}/none/line.log\n", 1,
       {"{cfg}:4: warning: FILE: the log's folder {dir}/none: No such file or directory: a run logs nothing"}, 0,
       "PORT", "{pty}"},
      {"a missing user list", "LIST: {dir}/none\n", 1,
       {"{cfg}:4: warning: LIST: {dir}/none: No such file or directory: a run cannot look up any caller"}, 0, "LIST",
       "{dir}/none"},
      {"a folder for a user list", "LIST: {dir}\n", 1,
       {"{cfg}:4: warning: LIST: {dir} is a folder, not a file: a run cannot look up any caller"}, 0, "LIST",
       "{dir}"},
      {"a relative text file", "HELO: crlf.txt\n", 1,
       {"{cfg}:4: warning: HELO: \"crlf.txt\" is relative to the working directory: here " + cwd +
            "; under the unit /, unless WorkingDirectory= says otherwise",
        "{cfg}:4: warning: HELO: crlf.txt: No such file or directory: a run ends at the welcome text (exit code 16)"},
       0, "PORT", "{pty}"},
      {"a text with LF line ends", "HELO: {dir}/crlf.txt\nPOST: {dir}/lf.txt\n", 1,
       {"{cfg}:5: warning: POST: {dir}/lf.txt: line 1 ends in LF without CR: the caller sees a staircase"}, 0,
       "PORT", "{pty}"},
      {"a name known only during a call", "DENY: {dir}/deny-%N\nPOST: {dir}/none/%L.txt\n", 1,
       {"{cfg}:4: note: DENY: \"{dir}/deny-%N\" holds %N, known only during a call: only the folder {dir} is "
        "checked",
        "{cfg}:5: note: POST: \"{dir}/none/%L.txt\" holds %L, known only during a call: only the folder {dir}/none "
        "is checked",
        "{cfg}:5: warning: POST: folder {dir}/none: No such file or directory: callers for the BBS get no further "
        "(exit code 21)"},
       0, "PORT", "{pty}"},
      {"a missing port", "PORT: {dir}/none\n", 1,
       {"{cfg}:4: warning: PORT: {dir}/none: No such file or directory: a run fails to open it (exit code 13)"}, 0,
       "PORT", "{dir}/none"},
      {"a port that is no terminal", "PORT: {dir}/lf.txt\n", 1,
       {"{cfg}:4: warning: PORT: {dir}/lf.txt is not a terminal: a run fails to open it (exit code 13)"}, 0, "PORT",
       "{dir}/lf.txt"},
      {"programs that cannot start",
       "PPP: {dir}/not-executable %O\nBBS: exec no-such-program-here %L\nAPPP: exec LANG=C /bin/sh -c x\n", 1,
       {"{cfg}:4: warning: PPP: the program {dir}/not-executable is not an executable file: a run cannot start it",
        "{cfg}:5: warning: BBS: the program \"no-such-program-here\" is not in PATH (" + std::string(getenv("PATH")) +
            "): a run cannot start it"},
       0, "PORT", "{pty}"},
      {"the quoting rule of %L", "BBS: /bin/echo --user=\"%L\"\n", 12,
       {"{cfg}:4: error: BBS: %L and %N must stand outside quotes; they are quoted for the shell: /bin/echo "
        "--user=\"%L\""},
       0, "PORT", "{pty}"},
      {"unknown LINE and HANGUP values, and the lines after them", "LINE: fast\nHANGUP: drop\nRTIM: x\n", 12,
       {"{cfg}:4: error: Unknown value: LINE: fast", "{cfg}:5: error: Unknown value: HANGUP: drop",
        "{cfg}:6: warning: RTIM: \"x\" is not a plain decimal number: a run uses 0; the wait for a ring ends within "
        "a second"},
       -1, "RTIM", "1800"},
      {"a RADIUS file that is not there", "RADIUS: {dir}/radiusclient.conf\n", 12,
       {"{cfg}:4: error: Invalid RADIUS configuration {dir}/radiusclient.conf: missing or unreadable"}, 0, "PORT",
       "{pty}"},
      {"a line too long", "TASK: 2\n" + std::string(510, 'x') + "\nRTIM: 3o\n", 12,
       {"{cfg}:5: error: the line is longer than 509 characters"}, -1, "TASK", "2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = WriteConfig(row.lines);
    {
      // The inner block ends this fake line before the second one below is built, so the check and
      // the plain read each have their own.
      FakeLine line;
      EXPECT_EQ(row.code, CheckConfiguration(path.c_str()));
      std::vector<std::string> got = Lines(line.console);
      // The summary is taken with back(), which needs at least one line.
      ASSERT_FALSE(got.empty());
      std::string summary = got.back();
      got.pop_back();
      std::vector<std::string> want;
      // Findings are compared as a whole list, so their order counts and an extra finding fails
      // the row just as a missing one does.
      for (const std::string& f : row.findings) want.push_back(Fill(f));
      EXPECT_EQ(want, got);
      if (row.code == 0) {
        EXPECT_EQ("veldan: " + path + ": configuration ok", summary);
      } else {
        // Only the start of the summary is checked here; the wording with its counts is compared
        // in full in the tests for the console and for an unreadable file.
        EXPECT_EQ(0u, summary.find("veldan: " + path + ": "));
      }
      if (row.read_result == 0) {
        EXPECT_EQ(Fill(row.value), Probe(row.probe));
      }
    }
    // A run reads the same file to the same settings.
    FakeLine line;
    EXPECT_EQ(row.read_result, ReadConfigFile(path.c_str()));
    // The rows share g_settings, so a default expected late in the table also shows that nothing
    // is left over: RTIM is 1800 again after earlier rows have read 3 and -5.
    EXPECT_EQ(Fill(row.value), Probe(row.probe));
  }
}

// Passwords in the user list: clear text that everyone may read is an error, that the group
// may read a warning; hashes only the group may read are fine.
TEST_F(ConfigCheckTest, UserListPermissions) {
  // The {CRYPT} mark in front makes the password field count as a hash instead of clear text,
  // which lowers the finding for a list everyone may read from an error to a warning.
  const char* kHash = "ann,{CRYPT}$y$j9T$abcdefghijklmnopqrstu$abcdefghijklmnopqrstuvwxyz0123456789ABCDE\n";
  struct Row {
    const char* name;
    // Any line with a password decides the finding, and the message names that line. "cid," has a
    // comma but nothing behind it and counts as having no password, so that list may be readable
    // by everyone.
    std::string content;
    mode_t mode;
    int code;
    std::string finding;  // the one finding, "" for none
  } rows[] = {
      {"clear text, everyone", "; list\nbob\nann,secret\n", 0644, 12,
       "error: LIST: {users} holds passwords in clear text (line 3) and everyone may read it (mode 0644)"},
      {"clear text, the group", "ann, secret 10.0.0.1:10.0.0.2\n", 0640, 1,
       "warning: LIST: {users} holds passwords in clear text (line 1) and its group may read it (mode 0640)"},
      {"clear text, the owner only", "ann,secret\n", 0600, 0, ""},
      {"hashes, everyone", kHash, 0604, 1,
       "warning: LIST: {users} holds password hashes (line 1) and everyone may read them (mode 0604)"},
      {"hashes, the group", kHash, 0640, 0, ""},
      {"no passwords, everyone", "ann\nbob 10.0.0.1:10.0.0.2\ncid,\n", 0644, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dir.Write("users", row.content);
    // The mode is set after writing and on every row, since SetUp left the file at 0600 and the
    // previous row at its own mode.
    chmod(users.c_str(), row.mode);
    std::string path = WriteConfig("");
    FakeLine line;
    EXPECT_EQ(row.code, CheckConfiguration(path.c_str()));
    std::vector<std::string> got = Lines(line.console);
    got.pop_back();
    std::vector<std::string> want;
    // Two line numbers meet here: the 3 in front is the LIST line of the configuration, the third
    // base line, while the one inside the finding counts lines of the user list.
    if (!row.finding.empty()) want.push_back(path + ":3: " + Replace(row.finding, "{users}", users));
    EXPECT_EQ(want, got);
  }
}

// The console is found by its device number, whatever name PORT gives it.
TEST_F(ConfigCheckTest, ThePortIsNotTheConsole) {
  // substr(5) cuts off "/dev/", as the console list holds names without it. The pseudo-terminal
  // stands second, so a check that looked only at the first name would miss it.
  dir.Write("console-active", "tty0 " + pty.path().substr(5) + "\n");  // "pts/N"
  // PORT will name this link, and "modem" does not occur in the console list, so comparing names
  // could not find the match.
  ASSERT_EQ(0, symlink(pty.path().c_str(), dir.Path("modem").c_str()));
  std::string path = WriteConfig("PORT: {dir}/modem\n");
  FakeLine line;
  EXPECT_EQ(1, CheckConfiguration(path.c_str()));
  EXPECT_EQ(path + ":4: warning: PORT: " + dir.Path("modem") + " is the system console (" + console_list +
                "): a run would talk to the modem over the kernel's messages\n"
                "veldan: " + path + ": 0 errors, 1 warning: a run starts\n",
            line.console);
}

// A file that cannot be opened has no line to point at, so the finding carries the path alone. The
// exit code is 12, the same as for an error inside the file.
TEST_F(ConfigCheckTest, AFileThatCannotBeRead) {
  FakeLine line;
  std::string missing = dir.Path("missing.cfg");
  EXPECT_EQ(12, CheckConfiguration(missing.c_str()));
  EXPECT_EQ(missing + ": error: cannot open it: No such file or directory\nveldan: " + missing +
                ": 1 error, 0 warnings: a run refuses this file\n",
            line.console);
}

// The unit names its device; PORT must be that device, through links or not.
TEST_F(ConfigCheckTest, ThePortGuard) {
  // A second terminal that really exists, so the refusal in that row comes from the devices being
  // different and not from a missing one.
  Pty other;
  ASSERT_EQ(0, symlink(pty.path().c_str(), dir.Path("by-id").c_str()));
  struct Row {
    const char* name;
    std::string port, device;
    bool refused;
  } rows[] = {
      {"the device itself", pty.path(), pty.path(), false},
      {"a link to the device", dir.Path("by-id"), pty.path(), false},
      {"the device named through a link", pty.path(), dir.Path("by-id"), false},
      {"another device", dir.Path("by-id"), other.path(), true},
      {"a port that is not there", dir.Path("none"), pty.path(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The last argument replaces a value the environment may already hold, so the row's device is
    // the one compared.
    setenv(kDeviceVariable, row.device.c_str(), 1);
    std::string path = WriteConfig("PORT: " + row.port + "\n");
    FakeLine line;
    int code = CheckConfiguration(path.c_str());
    // Removed before any expectation runs, so neither the next row nor another test is held to
    // this device.
    unsetenv(kDeviceVariable);
    // The message shows where PORT leads, not the name it was given: for the link "by-id" that is
    // the pseudo-terminal's own path. A port that does not exist has no such target and gets its
    // own wording.
    std::string shown = row.port == dir.Path("none") ? row.port + ", which does not exist" : pty.path();
    std::string error = path + ":4: error: PORT " + row.port + " is " + shown + ", not this line's device " +
                        row.device + " (VELDAN_DEVICE)\n";
    EXPECT_EQ(row.refused ? 12 : 0, code) << line.console;
    // The text is built for accepted rows too, where it must not appear. Together with the code 0
    // above, this shows that a matching device, linked or not, brings no finding at all.
    EXPECT_EQ(row.refused, line.console.find(error) != std::string::npos) << line.console;
  }
}

// The call-back keys: the list is read as a run reads it, each unusable entry named with its
// line, and the dial prefix must dial.
TEST_F(ConfigCheckTest, TheCallBackList) {
  struct Row {
    const char* name;
    std::string content;  // the list; "" leaves it missing
    std::string lines;    // the row's own configuration, from line 4
    std::vector<std::string> findings;
  } rows[] = {
      {"clean", "; numbers\nann 555-0123\n", "CALLBACK: {dir}/callback\nDIAL: ATDP\nCBTRIES: 5\n", {}},
      {"entries that are not used", "ann 555;ATH1\nbob 5550123\ncid 555 ATZ\ndan\n", "CALLBACK: {dir}/callback\n",
       {"4: warning: CALLBACK: {dir}/callback: line 1: the entry of \"ann\" is not used: the number holds \";\", "
        "which would return the modem to command state: that caller is never let in (exit code 18)",
        "4: warning: CALLBACK: {dir}/callback: line 3: the entry of \"cid\" is not used: the number holds a "
        "character that is not dialled (0-9 * # + , W P T @ ! - ( ) and blanks are): that caller is never let in "
        "(exit code 18)",
        "4: warning: CALLBACK: {dir}/callback: line 4: the entry of \"dan\" is not used: there is no number: that "
        "caller is never let in (exit code 18)"}},
      {"missing", "", "CALLBACK: {dir}/callback\n",
       {"4: warning: CALLBACK: {dir}/callback: No such file or directory: a run lets no caller in (exit code 18)"}},
      {"a prefix that does not dial", "ann 5550123\n", "CALLBACK: {dir}/callback\nDIAL: ATH1;\nCBTRIES: 0\n",
       {"5: warning: DIAL: \"ATH1;\" is no dial command (ATD..., without \";\"): a call-back will fail",
        "6: warning: CBTRIES: 0: it counts as 1 try"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes the list of the row before, without which the "missing" row would find that one. On
    // the first row there is nothing to remove and the result is ignored.
    unlink(dir.Path("callback").c_str());
    if (!row.content.empty()) dir.Write("callback", row.content);
    std::string path = WriteConfig(row.lines);
    FakeLine line;
    EXPECT_EQ(row.findings.empty() ? 0 : 1, CheckConfiguration(path.c_str()));
    std::vector<std::string> got = Lines(line.console);
    got.pop_back();
    std::vector<std::string> want;
    for (const std::string& f : row.findings) want.push_back(path + ":" + Fill(f));
    // Both sides are sorted, so this test does not fix the order of the findings. A finding
    // printed twice still fails, because the lists would differ in length.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got);
  }
}
