#include "main/start_up.h"

#include <gtest/gtest.h>

#include <vector>

#include "settings/settings.h"
#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

namespace {

const char kShortUsage[] = "\a\a\r\nUSE: VELDAN Config.cfg [-o[speed]]\r\n";
const char kLongUsage[] =
    "\a\a\r\nUSE: VELDAN Config.cfg -o[speed]\r\n"
    "The -o Option tells VELDAN that the caller is already on line.\r\n"
    "No other options are supported in this version.\r\n";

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
      {"missing file", {missing}, 12, "\r\nVELDAN: Invalid configuration file: " + missing + "\r\n"},
      {"missing file with -o", {missing, "-o"}, 12, "\r\nVELDAN: Invalid configuration file: " + missing + "\r\n"},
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
