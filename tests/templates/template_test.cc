#include "templates/template.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "serial/serial_port.h"
#include "settings/settings.h"
#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

namespace {

class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  static std::string Expand(const char* tmpl, TemplatePurpose purpose = TemplatePurpose::Text) {
    const char* r = ExpandTemplate(tmpl, purpose);
    return r ? r : "<refused>";
  }
  static void At(int year, int month, int day, int hour, int min, int sec) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    FakeLine::current->now_ms = static_cast<long long>(timegm(&t)) * 1000 + 999;
  }
  FakeLine line;
};

}  // namespace

TEST_F(TemplateTest, MacrosAndFolding) {
  ComHandle = 5;
  SetSetting(g_settings.CallerSpeed, "57600");
  struct Row {
    const char* tmpl;
    std::string result;
  } rows[] = {
      {"%", "%"},
      {"%x", "%x"},
      {"%%H", "%H"},
      {"100%", "100%"},
      {"50% off", "50% off"},
      {"  ppp.cmd   %o  %c ", "ppp.cmd 5 57600"},
      {"a %H b", "a  b"},    // absent value; the pending space is still written
      {"abc %H", "abc "},
      {"%p%P", "com1com1"},
      {"%t|%b|%e", "1|57600|STARTUP"},
      {"%1", "%1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tmpl);
    EXPECT_EQ(row.result, Expand(row.tmpl));
  }
}

TEST_F(TemplateTest, ValuesKeepTheirOwnWhitespace) {
  SetSetting(g_settings.IDLE, "a  \t b");
  EXPECT_EQ("[a  \t b]", Expand("[%I]"));
}

TEST_F(TemplateTest, LengthLimits) {
  EXPECT_EQ(std::string(510, 'x'), Expand(std::string(600, 'x').c_str()));
  EXPECT_EQ(std::string(509, 'x') + " ", Expand((std::string(509, 'x') + " y").c_str()));
  SetSetting(g_settings.IDLE, std::string(100, 'v').c_str());
  std::string r = Expand((std::string(500, 'x') + "%I").c_str());
  EXPECT_EQ(511u, r.size());  // a value runs to index 510, byte 511 stays NUL
  EXPECT_EQ(std::string(500, 'x') + std::string(11, 'v'), r);
}

TEST_F(TemplateTest, DateAndTime) {
  At(1996, 7, 4, 14, 3, 22);
  EXPECT_EQ("07/04/96 14:03:22", Expand("%A %K"));
  At(2024, 1, 9, 9, 5, 3);
  EXPECT_EQ("01/09/124 09:05:03", Expand("%a %k"));
}

TEST_F(TemplateTest, PasswordNeverReachesALogLine) {
  SetSetting(g_settings.UserPassword, "s3cret");
  EXPECT_EQ("pw ********", Expand("pw %S", TemplatePurpose::Text));
  EXPECT_EQ("pw s3cret", Expand("pw %S", TemplatePurpose::CommandLine));
  EXPECT_EQ("pw s3cret", Expand("pw %S", TemplatePurpose::FileName));
  // A hashed entry gives its hash, without the tag.
  SetSetting(g_settings.UserPassword, "{CRYPT}$6$salt$hash");
  EXPECT_EQ("pw ********", Expand("pw %S", TemplatePurpose::Text));
  EXPECT_EQ("pw '$6$salt$hash'", Expand("pw %S", TemplatePurpose::CommandLine));
  EXPECT_EQ("pw $6$salt$hash", Expand("pw %S", TemplatePurpose::FileName));
}

TEST_F(TemplateTest, LoginNameInAFileName) {
  struct Row {
    const char* name;
    std::string result;
  } rows[] = {
      {"bob", "home/bob.txt"},
      {"bob.smith", "home/bob.smith.txt"},
      {"a..b", "home/a..b.txt"},  // ".." only matters as a whole component
      {"../etc/passwd", "<refused>"},
      {"..", "<refused>"},
      {".", "<refused>"},
      {"a/b", "<refused>"},
      {"/etc/shadow", "<refused>"},
      {"a\\b", "<refused>"},
      {"c:x", "<refused>"},
      {"Z:", "<refused>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetSetting(g_settings.LoginName, row.name);
    EXPECT_EQ(row.result, Expand("home/%L.txt", TemplatePurpose::FileName));
  }
  g_settings.LoginName.reset();
  EXPECT_EQ("home/.txt", Expand("home/%L.txt", TemplatePurpose::FileName));
}

// Each hostile name, in each place of a command line, goes through a real /bin/sh: where %L
// stands bare the program gets exactly the words around it and the name as literal text;
// where it stands inside the operator's own quotes the template is refused, both when the
// configuration is read and when the line is expanded. Nothing else may ever run.
TEST_F(TemplateTest, LoginNameInACommandLineNeverBecomesShellSyntax) {
  TempDir dir;
  std::string probe = dir.Write("probe.sh", "#!/bin/sh\nout=$1; shift\n{ echo $#; for a; do printf '[%s]\\n' \"$a\"; done; } > \"$out\"\n");
  chmod(probe.c_str(), 0755);
  std::string pwned = dir.Path("pwned");
  std::string touch = "touch " + pwned;
  const std::string names[] = {
      "; " + touch,          "$(" + touch + ")",  "`" + touch + "`",     "| " + touch,
      "&& " + touch,         "> " + pwned,        "'; " + touch + "; '", "\"$(" + touch + ")\"",
      "x\n" + touch,         "\\",                "*",                   "~",
      "#x",                  "a b\tc",            "it's",                "?[a]",
      "$HOME",               "<" + pwned,         "'",                   "''\\''",
      "a\"b",                "a'b",               "a\\",                 ";",
      "a\nb",               "\"; " + touch + "; \"", "`",                "\"'$(" + touch + ")'\"",
  };
  // Where %L stands; "N" in the expected words is replaced by the name, "" marks a refusal.
  struct Place {
    const char* tmpl;
    std::vector<std::string> words;
  } places[] = {
      {"%L", {"N"}},
      {"--user=%L", {"--user=N"}},
      {"x%Ly", {"xNy"}},
      {"\"a b\" %L 'c d'", {"a b", "N", "c d"}},  // quotes closed before it
      {"$(echo x) ${HOME:+h} $((1+1)) %L", {"x", "h", "2", "N"}},
      {"a#b %L", {"a#b", "N"}},  // "#" inside a word starts no comment
      {"\"%L\"", {}},
      {"'%L'", {}},
      {"--user=\"%L\"", {}},
      {"\"'%L'\"", {}},
      {"'\"%L\"'", {}},
      {"\"$(echo %L)\"", {}},
      {"`echo %L`", {}},
      {"$(echo %L)", {}},
      {"${HOME:-%L}", {}},
      {"\\%L", {}},
      {"$%L", {}},
      {"x # %L", {}},
  };
  for (const Place& place : places) {
    std::string tmpl = probe + " " + dir.Path("out") + " " + place.tmpl;
    EXPECT_EQ(place.words.empty() ? 0 : 1, LoginNameStandsBare(tmpl.c_str())) << place.tmpl;
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(place.tmpl) + " with " + name);
      SetSetting(g_settings.LoginName, name.c_str());
      std::remove(dir.Path("out").c_str());
      const char* command = ExpandTemplate(tmpl.c_str(), TemplatePurpose::CommandLine);
      if (command) {
        std::string copy = command;
        (void)kPosixPlatform.RunCommand(copy.c_str(), -1, nullptr, 1000);
      }
      EXPECT_EQ("<missing>", dir.Read("pwned"));
      if (place.words.empty()) {
        EXPECT_EQ(nullptr, command);
        continue;
      }
      std::string expected = std::to_string(place.words.size()) + "\n";
      for (std::string w : place.words) {
        size_t at = w.find('N');
        if (w == "N" || at != std::string::npos) w.replace(at, 1, name);
        expected += "[" + w + "]\n";
      }
      EXPECT_EQ(expected, dir.Read("out"));
    }
  }
}

TEST_F(TemplateTest, CommandLineForms) {
  struct Row {
    const char* tmpl;
    int bare;
  } rows[] = {
      {"ppp %%L", 1},             // not a macro
      {"ppp '%%' %L", 1},
      {"ppp `a '` %L", 1},        // quotes do not hide the "`" that ends a backquoted command
      {"ppp \\' %L", 1},         // an escaped quote opens nothing
      {"ppp \"\\\"\" %L", 1},     // nor an escaped one inside double quotes
      {"ppp $'a\\'b' %L", 0},    // bash and dash read $'...' differently
      {"ppp %L '%l'", 0},
      {"ppp \"a\" \"%L\"", 0},
      {"ppp ;#x %L", 0},
      {"ppp $(( (1) )) %L", 1},
      {"ppp $(( (1) ) %L", 0},
      {"ppp \"${x:-'}\"'}\" %L", 0},  // dash: the "'" inside ${...} is a plain one, so %L is quoted
      {"ppp ${x#'a'} %L", 0},      // quotes inside ${...} are refused whatever the shell
      {"ppp ${x#a} %L", 1},
  };
  for (const Row& row : rows) EXPECT_EQ(row.bare, LoginNameStandsBare(row.tmpl)) << row.tmpl;
}

TEST_F(TemplateTest, CommandLineRefusesOptionsAndNamesThatDoNotFit) {
  SetSetting(g_settings.LoginName, "-oProxyCommand=x");
  EXPECT_EQ("<refused>", Expand("ssh %L", TemplatePurpose::CommandLine));
  SetSetting(g_settings.LoginName, "bob");
  EXPECT_EQ("ppp 'bob'", Expand("ppp %L", TemplatePurpose::CommandLine));
  // The quoted name needs 5 places; 506 are taken: it fits exactly, one more does not.
  EXPECT_EQ(std::string(506, 'x') + "'bob'", Expand((std::string(506, 'x') + "%L").c_str(), TemplatePurpose::CommandLine));
  EXPECT_EQ("<refused>", Expand((std::string(507, 'x') + "%L").c_str(), TemplatePurpose::CommandLine));
  // A value inserted before the name left a quote open: the name would end it.
  SetSetting(g_settings.UserPassword, "a'b");
  EXPECT_EQ("<refused>", Expand("ppp %S %L", TemplatePurpose::CommandLine));
  SetSetting(g_settings.UserPassword, "ab");
  EXPECT_EQ("ppp ab 'bob'", Expand("ppp %S %L", TemplatePurpose::CommandLine));
}

// The caller's number comes from outside too: it gets the same care as the login name.
TEST_F(TemplateTest, CallerNumberIsHandledLikeTheLoginName) {
  struct Row {
    const char* number;  // nullptr: no number came
    std::string log, file, command;
  } rows[] = {
      {"5551234", "N 5551234", "cid/5551234.txt", "ppp '5551234'"},
      {"P", "N P", "cid/P.txt", "ppp 'P'"},
      {nullptr, "N ", "cid/.txt", "ppp "},
      {"1;touch x", "N 1;touch x", "cid/1;touch x.txt", "ppp '1;touch x'"},
      {"../../etc/x", "N ../../etc/x", "<refused>", "ppp '../../etc/x'"},
      {"-5551234", "N -5551234", "cid/-5551234.txt", "<refused>"},
      {"1\n2", "N 1?2", "cid/1\n2.txt", "ppp '1\n2'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.log);
    SetSetting(g_settings.CallerNumber, row.number);
    EXPECT_EQ(row.log, Expand("N %n", TemplatePurpose::Text));
    EXPECT_EQ(row.file, Expand("cid/%N.txt", TemplatePurpose::FileName));
    EXPECT_EQ(row.command, Expand("ppp %N", TemplatePurpose::CommandLine));
  }
}
