#include "main/start_up.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "admission/lockout_state.h"
#include "main/start_checks.h"
#include "main/call_sequence.h"
#include "settings/settings.h"
#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

namespace {

const char kShortUsage[] = "\a\a\r\nUSE: VELDAN Config.cfg [-o[speed]]\r\n";
const char kLongUsage[] =
    "\a\a\r\nUSE: VELDAN Config.cfg -o[speed]\r\n"
    "The -o Option tells VELDAN that the caller is already on line.\r\n"
    "No other options are supported in this version.\r\n";

const std::string kNoFile = "VELDAN: cannot open it: No such file or directory\r\n";

int RunVeldan(std::vector<std::string> args) {
  args.insert(args.begin(), "veldan");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return VeldanMain(static_cast<int>(args.size()), argv.data());
}

}  // namespace

TEST(StartUp, CommandLineErrors) {
  TempDir dir;
  std::string missing = dir.Path("missing.cfg");
  std::string bad_hangup = dir.Write("hangup.cfg", "PORT: com2\nHANGUP: drop\n");
  std::string bad_line = dir.Write("line.cfg", "LINE: 115200 hardware\nPORT: com2\n");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string console;
  } rows[] = {
      {"no argument", {}, 10, kShortUsage},
      {"three arguments", {"a", "-o", "b"}, 10, kShortUsage},
      {"unknown option", {"cfg", "-x"}, 10, kLongUsage},
      {"capital O", {"cfg", "-O"}, 10, kLongUsage},
      {"option first", {"-o", "cfg"}, 10, kLongUsage},
      {"missing file", {missing}, 12, "\r\nVELDAN: Invalid configuration file: " + missing + "\r\n" + kNoFile},
      {"missing file with -o", {missing, "-o"}, 12,
       "\r\nVELDAN: Invalid configuration file: " + missing + "\r\n" + kNoFile},
      // The options stand alone, first; anywhere else they are what they always were.
      {"--check alone is a file name", {"--check"}, 12, "\r\nVELDAN: Invalid configuration file: --check\r\n" + kNoFile},
      {"--help with more", {"--help", "x"}, 10, kLongUsage},
      {"--version second", {missing, "--version"}, 10, kLongUsage},
      {"--check with two files", {"--check", "a", "b"}, 10, kShortUsage},
      {"unknown HANGUP", {bad_hangup}, 12,
       "\r\nVELDAN: Unknown value in line 2 of " + bad_hangup + ": HANGUP: drop\r\n"
       "\r\nVELDAN: Invalid configuration file: " + bad_hangup + "\r\n"},
      {"unknown LINE", {bad_line, "-o"}, 12,
       "\r\nVELDAN: Unknown value in line 1 of " + bad_line + ": LINE: 115200 hardware\r\n"
       "\r\nVELDAN: Invalid configuration file: " + bad_line + "\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine line;
    EXPECT_EQ(row.code, RunVeldan(row.args));
    EXPECT_EQ(row.console, line.console);
    EXPECT_FALSE(line.device_open);
  }
}

TEST(StartUp, TheOptionSetsTheCallerOnLineAndItsSpeed) {
  TempDir dir;
  std::string cfg = dir.Write("v.cfg", "PORT: com1\n");
  struct Row {
    const char* option;
    const char* speed;  // nullptr: absent
  } rows[] = {{"-o", nullptr}, {"-o57600", "57600"}, {"-o 57600", "57600"}, {"-ox", "x"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.option);
    FakeLine line;
    line.FailCall(Call::OpenDevice, 1);  // stop right after start-up
    EXPECT_EQ(13, RunVeldan({cfg, row.option}));
    EXPECT_EQ(1, g_settings.CallerOnLine);
    EXPECT_EQ(row.speed ? std::string(row.speed) : "<absent>", g_settings.CallerSpeed.value_or("<absent>"));
  }
}

// The login name is quoted for the shell; inside the operator's own quotes that quoting would
// end theirs. Such a line is refused before the port is opened; the last PPP or BBS line of
// the file is the one that counts.
TEST(StartUp, ALoginNameInsideQuotesIsRefused) {
  struct Row {
    const char* lines;
    int code;
    std::string console;
  } rows[] = {
      {"BBS: bbs --user=\"%L\"\n", 12,
       "\r\nVELDAN: BBS: %L and %N must stand outside quotes; they are quoted for the shell: bbs --user=\"%L\"\r\n"},
      {"PPP: pppd '%l'\n", 12,
       "\r\nVELDAN: PPP: %L and %N must stand outside quotes; they are quoted for the shell: pppd '%l'\r\n"},
      {"PPP: pppd \"'%L'\"\nPPP: pppd user %L\nBBS: bbs \"%%L\" --user=%L\n", 13, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines);
    TempDir dir;
    std::string cfg = dir.Write("v.cfg", row.lines);
    FakeLine line;
    line.FailCall(Call::OpenDevice, 1);  // past the check: the run stops at the port
    EXPECT_EQ(row.code, RunVeldan({cfg}));
    if (row.code == 12) {
      EXPECT_EQ(row.console + "\r\nVELDAN: Invalid configuration file: " + cfg + "\r\n", line.console);
      EXPECT_EQ(0, line.Calls(Call::OpenDevice));
    }
  }
}

// Why a configuration file cannot be used, on a line of its own after the usual words.
TEST(StartUp, AnInvalidConfigurationFileSaysWhy) {
  TempDir dir;
  std::string long_line = dir.Write("long.cfg", "PORT: com2\n# note\n" + std::string(600, 'x') + "\n");
  struct Row {
    const char* name;
    std::string path;
    std::string reason;
  } rows[] = {
      {"missing", dir.Path("none.cfg"), "VELDAN: cannot open it: No such file or directory\r\n"},
      {"a folder", dir.path(), "VELDAN: it is a folder, not a file\r\n"},
      {"a line too long", long_line, "VELDAN: line 3: the line is longer than 509 characters\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine line;
    EXPECT_EQ(12, RunVeldan({row.path}));
    EXPECT_EQ("\r\nVELDAN: Invalid configuration file: " + row.path + "\r\n" + row.reason, line.console);
  }
  // Permission: as root every file can be read.
  if (geteuid() != 0) {
    std::string locked = dir.Write("locked.cfg", "PORT: com2\n");
    chmod(locked.c_str(), 0);
    FakeLine line;
    EXPECT_EQ(12, RunVeldan({locked}));
    EXPECT_NE(std::string::npos, line.console.find("VELDAN: cannot open it: Permission denied\r\n"));
  }
}

TEST(StartUp, HelpVersionAndCheck) {
  TempDir dir;
  {
    FakeLine line;
    EXPECT_EQ(0, RunVeldan({"--help"}));
    EXPECT_EQ(0u, line.console.find("Usage: veldan CONFIG-FILE [-o[SPEED]]\n       veldan --check CONFIG-FILE\n"));
  }
  {
    FakeLine line;
    EXPECT_EQ(0, RunVeldan({"--version"}));
    EXPECT_EQ(std::string("veldan ") + VELDAN_VERSION + "\n", line.console);
  }
  {
    // The check reads the file and reports; nothing is opened, nothing is run.
    std::string cfg = dir.Write("v.cfg", "RTIM: 3o\nHELO:\n");
    FakeLine line;
    EXPECT_EQ(1, RunVeldan({"--check", cfg}));
    EXPECT_NE(std::string::npos, line.console.find(cfg + ":1: warning: RTIM: \"3o\" is not a plain decimal number"));
    EXPECT_EQ(0, line.Calls(Call::OpenDevice));
    EXPECT_EQ(0, line.Calls(Call::RunCommand));
  }
}

// The version --version shows is the package's.
TEST(StartUp, TheVersionIsThePackages) {
  std::ifstream changelog(std::string(VELDAN_SOURCE_DIR) + "/debian/changelog");
  std::string first;
  std::getline(changelog, first);
  EXPECT_EQ(std::string("veldan (") + VELDAN_VERSION + ")", first.substr(0, first.find(')') + 1));
}

// Under the unit, PORT must be the unit's device: another one is refused before it is opened.
TEST(StartUp, ThePortMustBeTheUnitsDevice) {
  TempDir dir;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  std::string pty = ptsname(master);
  ASSERT_EQ(0, symlink(pty.c_str(), dir.Path("by-id").c_str()));
  std::string cfg = dir.Write("v.cfg", "PORT: " + dir.Path("by-id") + "\n");
  struct Row {
    const char* name;
    std::string device;
    int code;
  } rows[] = {
      {"the device behind the link", pty, 13},  // past the guard: the run stops at the port
      {"the link itself", dir.Path("by-id"), 13},
      {"another device", "/dev/ttyS0", 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setenv(kDeviceVariable, row.device.c_str(), 1);
    FakeLine line;
    line.FailCall(Call::OpenDevice, 1);
    int code = RunVeldan({cfg, "-o"});
    unsetenv(kDeviceVariable);
    EXPECT_EQ(row.code, code);
    if (row.code == 12) {
      EXPECT_EQ("\r\nVELDAN: PORT " + dir.Path("by-id") + " is " + pty + ", not this line's device " + row.device +
                    " (VELDAN_DEVICE)\r\n",
                line.console);
      EXPECT_EQ(0, line.Calls(Call::OpenDevice));
    }
  }
  close(master);
}

// The start-up check of the RADIUS configuration: only a configuration the helper finds
// wrong stops the line for good (12); a stop signal during the check is a stop (24), and a
// check that could not run at all is tried again at the next start (26).
TEST(StartUp, TheRadiusCheckTellsAWrongConfigurationFromAPassingFault) {
  struct Row {
    const char* name;
    std::string reply;  // the helper's answer; "": none (it could not run)
    bool fork_fails;
    bool stop_during_check;
    int code;
    std::string console;
  } rows[] = {
      {"the configuration passes", "result=ok\n", false, false, 13, ""},
      {"the helper finds it wrong", "result=error\nmessage=it names no authserver\n", false, false, 12,
       "it names no authserver"},
      {"the helper cannot be started (fork fails)", "result=ok\n", true, false, 26, "could not be checked"},
      {"the helper ends without an answer (out of memory)", "", false, false, 26, "could not be checked"},
      {"a stop signal while the helper runs", "result=ok\n", false, true, kStoppedExitCode, "Stopped by signal 15"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::string radius = dir.Write("radiusclient.conf", "authserver 127.0.0.1\n");
    std::string cfg = dir.Write("v.cfg", "PORT: com1\nRADIUS: " + radius + "\n");
    FakeLine line;
    if (!row.reply.empty()) line.helper_replies = {row.reply};
    line.helper_ms = 1000;
    if (row.fork_fails) line.FailCall(Call::RunHelper, 1);
    if (row.stop_during_check) line.stop_at_ms = line.now_ms + 500;
    line.FailCall(Call::OpenDevice, 1);  // past the check: the run stops at the port
    EXPECT_EQ(row.code, RunVeldan({cfg}));
    EXPECT_NE(std::string::npos, line.console.find(row.console)) << line.console;
    EXPECT_EQ(row.code == 12, line.console.find("Invalid RADIUS configuration") != std::string::npos)
        << line.console;
    if (row.code != 13) {
      EXPECT_EQ(0, line.Calls(Call::OpenDevice));
    }
  }
}

// RADIUSMA: optional takes replies without a Message-Authenticator, and says at every start
// what that costs; any word but required or optional is refused.
TEST(StartUp, RadiusMaKey) {
  const std::string kWarning =
      "\r\nVELDAN: Warning: RADIUSMA: optional takes RADIUS replies without a Message-Authenticator; "
      "this line is open to forged replies (BlastRADIUS, CVE-2024-3596).\r\n";
  struct Row {
    const char* lines;
    int code;
    bool warned;
  } rows[] = {
      {"RADIUSMA: optional\n", 13, true},
      {"RADIUSMA: required\n", 13, false},
      {"", 13, false},
      {"RADIUSMA: sometimes\n", 12, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines);
    TempDir dir;
    std::string radius = dir.Write("radiusclient.conf", "authserver 127.0.0.1\n");
    std::string cfg = dir.Write("v.cfg", "PORT: com1\nRADIUS: " + radius + "\n" + row.lines);
    FakeLine line;
    line.helper_replies = {"result=ok\n"};
    line.FailCall(Call::OpenDevice, 1);
    EXPECT_EQ(row.code, RunVeldan({cfg}));
    EXPECT_EQ(row.warned, line.console.find(kWarning) != std::string::npos) << line.console;
  }
  // Without RADIUS: the key alone warns of nothing.
  TempDir dir;
  std::string cfg = dir.Write("v.cfg", "PORT: com1\nRADIUSMA: optional\n");
  FakeLine line;
  line.FailCall(Call::OpenDevice, 1);
  EXPECT_EQ(13, RunVeldan({cfg}));
  EXPECT_EQ(std::string::npos, line.console.find("RADIUSMA")) << line.console;
}

// --unlock clears a key's failures, as a number and as a name, from the state all lines
// share; the rest stays.
TEST(StartUp, Unlock) {
  TempDir dir;
  setenv("VELDAN_STATE_DIR", dir.path().c_str(), 1);
  dir.Write("lockout", "1000000000 N 5551234\n1000000001 L 5551234\n1000000002 L ann\n1000000003 N -\n");
  {
    FakeLine line;
    EXPECT_EQ(0, RunVeldan({"--unlock", "5551234"}));
    EXPECT_EQ("veldan: 5551234: 2 failed logins removed from " + dir.path() + "\n", line.console);
  }
  EXPECT_EQ(0, LockoutFailuresInFile(dir.path(), LockoutKind::Number, "5551234"));
  EXPECT_EQ(1, LockoutFailuresInFile(dir.path(), LockoutKind::Name, "ann"));
  {
    FakeLine line;
    EXPECT_EQ(0, RunVeldan({"--unlock", ""}));
    EXPECT_EQ("veldan: callers without caller ID: 1 failed login removed from " + dir.path() + "\n", line.console);
  }
  EXPECT_EQ(0, LockoutFailuresInFile(dir.path(), LockoutKind::Number, ""));
  {
    // A state that cannot be changed says so.
    setenv("VELDAN_STATE_DIR", dir.Path("missing/deeper").c_str(), 1);
    FakeLine line;
    EXPECT_EQ(1, RunVeldan({"--unlock", "ann"}));
    EXPECT_EQ(0u, line.console.find("veldan: cannot change the lockout state in " + dir.Path("missing/deeper") + ": "));
  }
  unsetenv("VELDAN_STATE_DIR");
}
