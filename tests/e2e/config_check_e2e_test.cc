// The configuration check and the unit's port guard, with the real binary.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace {

// Runs veldan with args; its standard output lands in *out.
int RunVeldan(const TempDir& dir, const std::string& args, std::string* out) {
  std::string cmd = std::string(VELDAN_BINARY) + " " + args + " > " + dir.Path("out") + " 2>&1";
  int status = std::system(cmd.c_str());
  *out = dir.Read("out");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// An operator's broken file: every finding with its line, then the run refuses the same file
// in its own words.
TEST(ConfigCheckE2e, ABrokenFileChecksAndRunsAsTheCheckSays) {
  TempDir dir;
  std::string users = dir.Write("users", "ann,secret\n");
  chmod(users.c_str(), 0644);
  std::string cfg = dir.Write("line.cfg", "# my line\nPORT: " + dir.Path("no-modem") + "\nLSIT: " + users +
                                              "\nLIST: " + users + "\nHELO:\nRTIM: 3o\nLINE: fast\n");
  std::string out;
  EXPECT_EQ(12, RunVeldan(dir, "--check " + cfg, &out));
  EXPECT_EQ(cfg + ":2: warning: PORT: " + dir.Path("no-modem") +
                ": No such file or directory: a run fails to open it (exit code 13)\n" +
                cfg + ":3: warning: unknown key \"LSIT:\" (did you mean \"LIST:\"?): a run takes this line for a comment\n" +
                cfg + ":4: error: LIST: " + users +
                " holds passwords in clear text (line 1) and everyone may read it (mode 0644)\n" +
                cfg + ":6: warning: RTIM: \"3o\" is not a plain decimal number: a run uses 3\n" +
                cfg + ":7: error: Unknown value: LINE: fast\n" +
                "veldan: " + cfg + ": 2 errors, 3 warnings: a run refuses this file\n",
            out);
  EXPECT_EQ(12, RunVeldan(dir, cfg, &out));
  EXPECT_EQ("\r\nVELDAN: Unknown value in line 7 of " + cfg + ": LINE: fast\r\n\r\nVELDAN: Invalid configuration file: " +
                cfg + "\r\n",
            out);
  // Mended, the file checks clean but for the user list, a warning once others cannot read it.
  chmod(users.c_str(), 0640);
  dir.Write("line.cfg", "PORT: /dev/null\nLIST: " + users + "\nHELO:\n");
  EXPECT_EQ(1, RunVeldan(dir, "--check " + cfg, &out));
  EXPECT_EQ(cfg + ":1: warning: PORT: /dev/null is not a terminal: a run fails to open it (exit code 13)\n" + cfg +
                ":2: warning: LIST: " + users +
                " holds passwords in clear text (line 1) and its group may read it (mode 0640)\n"
                "veldan: " + cfg + ": 0 errors, 2 warnings: a run starts\n",
            out);
  EXPECT_EQ(0, RunVeldan(dir, "--version", &out));
  EXPECT_EQ(std::string("veldan ") + VELDAN_VERSION + "\n", out);
}

// The unit names its device: a PORT that reaches it through links runs; another device is
// refused before the port is opened, by the run and by the check.
TEST(ConfigCheckE2e, ThePortGuard) {
  TempDir dir;
  ASSERT_EQ(0, symlink(dir.Path("modem").c_str(), dir.Path("by-id").c_str()));
  E2eCall call;
  call.config = "RTIM: 1\nPULSE: 0\n";
  call.port = dir.Path("by-id");
  call.env = {{"VELDAN_DEVICE", dir.Path("modem")}};
  E2eResult r = RunE2eCall(dir, call);
  EXPECT_EQ(0, r.exit_code) << Describe(r);
  EXPECT_EQ("ATZ\n", r.commands);

  TempDir other;
  std::string elsewhere = other.Write("device", "");
  call.env = {{"VELDAN_DEVICE", elsewhere}};
  r = RunE2eCall(dir, call);
  EXPECT_EQ(12, r.exit_code) << Describe(r);
  EXPECT_EQ("", r.commands);
  std::string refusal = "PORT " + dir.Path("by-id") + " is ";
  EXPECT_EQ(0u, r.console.find("\r\nVELDAN: " + refusal)) << Describe(r);
  EXPECT_NE(std::string::npos, r.console.find(", not this line's device " + elsewhere + " (VELDAN_DEVICE)\r\n"))
      << Describe(r);

  std::string out;
  setenv("VELDAN_DEVICE", elsewhere.c_str(), 1);
  int code = RunVeldan(dir, "--check " + dir.Path("veldan.cfg"), &out);
  unsetenv("VELDAN_DEVICE");
  EXPECT_EQ(12, code);
  EXPECT_NE(std::string::npos, out.find(dir.Path("veldan.cfg") + ":1: error: " + refusal)) << out;
}
