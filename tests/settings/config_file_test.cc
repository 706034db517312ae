/*
 * Feeds small configuration texts to ReadConfigFile and checks what comes of them. A text goes to
 * a file in a temporary folder, the reader parses it line by line into the global g_settings, and
 * the tests compare those settings, the return value, the console output or the error record.
 * Because g_settings is shared by all reads, rows that rely on defaults first put them back. The
 * later tests pass the optional error record and observer as well, which report on the same
 * reading.
 */
#include "settings/config_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "settings/settings.h"
#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

namespace {

class ConfigFileTest : public ::testing::Test {
 protected:
  // Only the return value comes back from here; the parsed values land in g_settings. The file has
  // the same name at each call, so a test that needs the path or the error record writes its own
  // file instead.
  int Read(const std::string& content) { return ReadConfigFile(dir.Write("veldan.cfg", content).c_str()); }
  FakeLine line;
  TempDir dir;
};

// Makes an absent setting comparable and printable, so that a row can expect "<absent>" as a plain
// string. The pointer refers to the setting's own text and holds only until that setting changes.
const char* Text(const SettingString& s) { return s ? s->c_str() : "<absent>"; }

}  // namespace

TEST_F(ConfigFileTest, KeysAndValues) {
  struct Row {
    const char* name;
    const char* content;
    // A pointer to a member lets each row pick the setting it looks at; g_settings.*row.field
    // reads it after the file was parsed.
    const SettingString Settings::*field;
    const char* value;
  } rows[] = {
      {"leading whitespace of the line", "   PORT:  com2\n", &Settings::PORT, "com2"},
      {"lower-case key is a comment", "port: com2\n", &Settings::PORT, "com1"},
      {"blank before the colon", "PORT : com2\n", &Settings::PORT, "com1"},
      {"longer word is no key", "PORTABLE: x\n", &Settings::PORT, "com1"},
      {"PPPX is no key", "PPPX: y\n", &Settings::PPP, "<absent>"},
      {"PPP without blank", "PPP:ppp.cmd %O\n", &Settings::PPP, "ppp.cmd %O"},
      {"inner runs fold", "INIT:   AT&F  E1\n", &Settings::INIT, "AT&F E1"},
      {"empty value removes the default", "HELO:\n", &Settings::HELO, "<absent>"},
      {"the last one wins", "TASK: a\nTASK: b\n", &Settings::TASK, "b"},
      {"CR LF ends", "LIST: u.dat\r\nBBS: bbs %L\r\n", &Settings::BBS, "bbs %L"},
      {"other lines are comments", "# PORT: com9\nhello\n\nFILE: x.log\n", &Settings::FILE, "x.log"},
      {"no final newline", "LOGS: %A %E", &Settings::LOGS, "%A %E"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this, a value from the row before could decide the result: the first row stores com2
    // in PORT, and the second expects com1 because its lower-case key must store nothing.
    ResetSettings();
    InitDefaults();
    EXPECT_EQ(0, Read(row.content));
    EXPECT_STREQ(row.value, Text(g_settings.*row.field));
  }
}

TEST_F(ConfigFileTest, NumbersUseTheDecimalRules) {
  // Digits count up to the first other character, so 30s gives 30, and a text without leading
  // digits, abc, gives 0 rather than an error. A sign is accepted, and the blank after the colon
  // is optional.
  ASSERT_EQ(0, Read("RTIM: abc\nATIM: -5\nLTIM: 30s\nPTIM:+12\n"));
  EXPECT_EQ(0, g_settings.RTIM);
  EXPECT_EQ(-5, g_settings.ATIM);
  EXPECT_EQ(30, g_settings.LTIM);
  EXPECT_EQ(12, g_settings.PTIM);
  EXPECT_EQ(5, g_settings.ITIM);  // not named: keeps its initial value
}

TEST_F(ConfigFileTest, EveryKeyReachesItsSetting) {
  // Every text value is a different letter, so two keys that were mixed up would show in the
  // joined string below. ITIM gets 6 because 5 is its initial value, and a line that was ignored
  // would otherwise pass unnoticed.
  ASSERT_EQ(0, Read("PORT:p\nTASK:t\nBAUD:b\nINIT:i\nHOST:h\nUSER:u\nIDLE:d\nFILE:f\nINCL:c\nLOGS:l\n"
                    "LIST:s\nHELO:w\nPOST:o\nPPP:x\nBBS:y\nATIM:1\nLTIM:2\nPTIM:3\nRTIM:4\nITIM:6\nWTIM:7\n"
                    "APPP:a\nRING:2\nDENY:n\nALLOW:v\n"));
  const Settings& s = g_settings;
  EXPECT_EQ("p t b i h u d f c l s w o x y",
            *s.PORT + " " + *s.TASK + " " + *s.BAUD + " " + *s.INIT + " " + *s.HOST + " " + *s.USER + " " +
                *s.IDLE + " " + *s.FILE + " " + *s.INCL + " " + *s.LOGS + " " + *s.LIST + " " + *s.HELO + " " +
                *s.POST + " " + *s.PPP + " " + *s.BBS);
  EXPECT_EQ(1, s.ATIM);
  EXPECT_EQ(2, s.LTIM);
  EXPECT_EQ(3, s.PTIM);
  EXPECT_EQ(4, s.RTIM);
  EXPECT_EQ(6, s.ITIM);
  EXPECT_EQ("a n v", *s.APPP + " " + *s.DENY + " " + *s.ALLOW);
  EXPECT_EQ(2, s.RING);
  EXPECT_EQ(7, s.WTIM);
}

TEST_F(ConfigFileTest, BadFilesFailAndKeepWhatWasStored) {
  EXPECT_EQ(-1, ReadConfigFile(dir.Path("missing.cfg").c_str()));
  EXPECT_EQ(-1, ReadConfigFile(dir.path().c_str()));  // a directory cannot be read
  // The limit of 509 characters leaves out the line end: 509 and an LF still pass as a comment,
  // while one character more makes the file fail, even though that line holds no key.
  EXPECT_EQ(0, Read("PORT: a\n" + std::string(509, 'x') + "\n"));
  EXPECT_EQ(-1, Read("PORT: b\n" + std::string(510, 'x') + "\nTASK: 9\n"));
  // Settings are stored as the lines are read and are not rolled back: PORT from before the long
  // line stays, and TASK after it is never reached and keeps its default of 1.
  EXPECT_EQ("b", *g_settings.PORT);
  EXPECT_EQ("1", *g_settings.TASK);
  // Binary noise with short lines is only comments; without an LF it is one over-long line.
  std::string noise;
  // As 37 is odd, the steps run through all 256 byte values before they repeat, so an LF comes
  // once in every 256 bytes and no line exceeds 255. Taking out the 8 LFs leaves 1992 bytes in a
  // single line, far over the limit.
  for (int i = 0; i < 2000; ++i) noise += static_cast<char>((i * 37) % 256);
  EXPECT_EQ(0, Read(noise));
  std::erase(noise, '\n');
  EXPECT_EQ(-1, Read(noise));
}

TEST_F(ConfigFileTest, ReadAndCloseFailuresFail) {
  line.FailCall(Call::ReadFile, 1);
  EXPECT_EQ(-1, Read("PORT: a\n"));
  // The fake counts calls over its whole life. The Read above closed its file although reading
  // failed, so the close in the next Read is number 2. A failed close refuses the file even when
  // its content was read in full.
  line.FailCall(Call::CloseFile, 2);
  EXPECT_EQ(-1, Read("PORT: a\n"));
}

// Files a person edits by hand: each gives the result the reader defines.
TEST_F(ConfigFileTest, HandEditedFiles) {
  struct Row {
    const char* name;
    // A std::string with an explicit length, because a plain C string would end at the NUL of the
    // last row and the reader would never meet it.
    std::string content;
    int result;
    const char* port;
  } rows[] = {
      {"empty", "", 0, "com1"},
      {"no final newline", "PORT: com3", 0, "com3"},
      {"CR-only line ends: one line", "TASK: 1\rPORT: com3\r", 0, "com1"},
      {"NUL cuts the value", std::string("PORT: co\0m3\n", 13), 0, "co"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetSettings();
    InitDefaults();
    EXPECT_EQ(row.result, Read(row.content));
    EXPECT_STREQ(row.port, Text(g_settings.PORT));
  }
  // This source has neither an LF nor an end, so the length limit is what stops the reader;
  // without it the test would never return.
  EXPECT_EQ(-1, ReadConfigFile("/dev/zero"));  // endless: one over-long line
}

TEST_F(ConfigFileTest, HangupPulseSettleAndLine) {
  // Rows that leave a key out show its default: escape, 5000 and 1000. An empty HANGUP gives
  // escape again, the word is accepted in capitals, and PULSE: 0 is kept as a real 0 instead of
  // falling back to 5000.
  struct Row {
    const char* content;
    int hangup;
    int pulse, settle;
    const char* line;
  } rows[] = {
      {"", kHangupEscape, 5000, 1000, "<absent>"},
      {"HANGUP: dtr\nPULSE: 500\nSETTLE: 100\n", kHangupDtr, 500, 100, "<absent>"},
      {"HANGUP:  DTR\nHANGUP: escape\n", kHangupEscape, 5000, 1000, "<absent>"},
      {"HANGUP:\n", kHangupEscape, 5000, 1000, "<absent>"},
      {"LINE: 115200   crtscts\n", kHangupEscape, 5000, 1000, "115200 crtscts"},
      {"LINE: 9600\nPULSE: 0\n", kHangupEscape, 0, 1000, "9600"},
      {"LINE: 38400 xonxoff\nLINE: 57600 none\n", kHangupEscape, 5000, 1000, "57600 none"},
      {"LINE:\n", kHangupEscape, 5000, 1000, "<absent>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    ResetSettings();
    InitDefaults();
    ASSERT_EQ(0, Read(row.content));
    EXPECT_EQ(row.hangup, g_settings.HANGUP);
    EXPECT_EQ(row.pulse, g_settings.PULSE);
    EXPECT_EQ(row.settle, g_settings.SETTLE);
    EXPECT_STREQ(row.line, Text(g_settings.LINE));
  }
}

TEST_F(ConfigFileTest, AnUnknownHangupOrLineValueNamesTheLine) {
  for (const char* bad : {"HANGUP: ath0", "HANGUP: dtr escape", "LINE: fast", "LINE: 115200 rtscts", "LINE: 0",
                          "LINE: -9600", "LINE: 9600 crtscts none", "LINE: 9600baud"}) {
    SCOPED_TRACE(bad);
    FakeLine fresh;
    std::string path = dir.Write("bad.cfg", std::string("# line one\nPORT: com2\n") + bad + "\nTASK: 7\n");
    EXPECT_EQ(-1, ReadConfigFile(path.c_str()));
    EXPECT_EQ("\r\nVELDAN: Unknown value in line 3 of " + path + ": " + bad + "\r\n", fresh.console);
    EXPECT_EQ("1", *g_settings.TASK);  // reading stopped there
  }
}

// LOCKOUT: N SECONDS, both whole numbers in range; anything else makes the file unusable, as
// an unknown word does: a lockout the operator meant must not silently be off.
TEST_F(ConfigFileTest, Lockout) {
  // The rows mark both edges of each range: 1 and 1000 failures pass while 0 and 1001 do not; 1
  // and 2592000 seconds pass while 0 and 2592001 do not. An empty value is valid and means no
  // lockout.
  struct Row {
    const char* value;
    int failures, seconds;  // -1: the file is refused
  } rows[] = {
      {"5 900", 5, 900},        {"  1   1 ", 1, 1},    {"1000 2592000", 1000, 2592000}, {"", 0, 0},
      {"5", -1, 0},             {"5 900 x", -1, 0},    {"0 900", -1, 0},                {"5 0", -1, 0},
      {"1001 900", -1, 0},      {"5 2592001", -1, 0},  {"-5 900", -1, 0},               {"5 15m", -1, 0},
      {"99999999999 900", -1, 0}, {"five 900", -1, 0}, {"5,900", -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    FakeLine fresh;
    std::string path = dir.Write("l.cfg", std::string("LOCKOUT: ") + row.value + "\n");
    if (row.failures < 0) {
      EXPECT_EQ(-1, ReadConfigFile(path.c_str()));
      // A refused value must leave nothing half stored: in "5 2592001" the 5 is fine by itself,
      // yet LOCKOUT stays 0.
      EXPECT_EQ(0, g_settings.LOCKOUT);
      continue;
    }
    EXPECT_EQ(0, ReadConfigFile(path.c_str()));
    EXPECT_EQ(row.failures, g_settings.LOCKOUT);
    EXPECT_EQ(row.seconds, g_settings.LockoutSeconds);
  }
}

// The shipped configuration (also the service's sample) reads cleanly and makes the line
// ready again quickly.
TEST_F(ConfigFileTest, TheShippedConfigurationUsesTheFastHangup) {
  // The sample is read from the source tree, so an edit that breaks it fails here. The three
  // values expected below all differ from the defaults, so a line that got lost would show as
  // well.
  std::string path = std::string(VELDAN_SOURCE_DIR) + "/examples/veldan.cfg";
  ASSERT_EQ(0, ReadConfigFile(path.c_str()));
  EXPECT_EQ(kHangupDtr, g_settings.HANGUP);
  EXPECT_EQ(500, g_settings.PULSE);
  EXPECT_EQ(100, g_settings.SETTLE);
}

// A file that cannot be used says why, with the line where that is a line.
TEST_F(ConfigFileTest, AFailureSaysWhy) {
  struct Row {
    const char* name;
    std::function<std::string()> make;  // the file's path
    int fail_read;                      // the read that fails (0: none)
    int line;
    std::string text;
  } rows[] = {
      {"missing", [&] { return dir.Path("missing.cfg"); }, 0, 0, "cannot open it: No such file or directory"},
      {"a folder", [&] { return dir.path(); }, 0, 0, "it is a folder, not a file"},
      {"a line too long", [&] { return dir.Write("long.cfg", "PORT: a\n\n" + std::string(510, 'x') + "\n"); }, 0, 3,
       "the line is longer than 509 characters"},
      {"a read that fails", [&] { return dir.Write("io.cfg", "PORT: a\n"); }, 1, 1, "cannot read it: Input/output error"},
      {"an unknown value: already reported", [&] { return dir.Write("v.cfg", "TASK: 1\nHANGUP: now\n"); }, 0, 2, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    if (row.fail_read) fresh.FailCall(Call::ReadFile, row.fail_read);
    ConfigReadError error;
    // The path is a temporary string that lives until this statement ends, so the pointer stays
    // valid for the whole call.
    EXPECT_EQ(-1, ReadConfigFile(row.make().c_str(), &error));
    EXPECT_EQ(row.line, error.line);
    EXPECT_EQ(row.text, error.text);
  }
}

// The observer sees every line the run reads, numbered as in the file, with the key the run
// matched; it changes nothing the run reads.
TEST_F(ConfigFileTest, TheObserverSeesWhatTheRunReads) {
  // Writes each call down as one line of text, so a single comparison checks the numbers, the
  // keys, the line texts and the order of the calls. A null key, for a line that matched none,
  // appears as "-".
  struct Recorder : ConfigObserver {
    void OnLine(int number, const char* line, const char* key) override {
      seen += std::to_string(number) + " " + (key ? key : "-") + " [" + line + "]\n";
    }
    void OnUnknownValue(int number, const char* line) override {
      seen += std::to_string(number) + " unknown [" + line + "]\n";
    }
    std::string seen;
  } recorder;
  std::string content = "# comment\n\n   PORT:  com2 \r\nPORTABLE: x\nLINE: 9600\nRTIM: 3o\nport: y\n";
  // A first pass without an observer supplies the values that the observed pass must reproduce.
  ASSERT_EQ(0, Read(content));
  std::string port = *g_settings.PORT;
  int rtim = g_settings.RTIM;
  FakeLine fresh;
  ConfigReadError error;
  ASSERT_EQ(0, ReadConfigFile(dir.Write("veldan.cfg", content).c_str(), &error, &recorder));
  EXPECT_EQ("1 - [# comment]\n3 PORT: [PORT: com2]\n4 - [PORTABLE: x]\n5 LINE: [LINE: 9600]\n6 RTIM: [RTIM: 3o]\n"
            "7 - [port: y]\n",
            recorder.seen);
  EXPECT_EQ(port, *g_settings.PORT);
  EXPECT_EQ(rtim, g_settings.RTIM);
  // An unknown value: the run stops there and prints it; with an observer the reader reads on
  // and leaves the report to it, and the file still counts as refused.
  recorder.seen.clear();
  EXPECT_EQ(-1, ReadConfigFile(dir.Write("bad.cfg", "HANGUP: now\nTASK: 7\n").c_str(), &error, &recorder));
  // A bad line causes two calls, OnLine first with the matched key and then OnUnknownValue, both
  // with the same number.
  EXPECT_EQ("1 HANGUP: [HANGUP: now]\n1 unknown [HANGUP: now]\n2 TASK: [TASK: 7]\n", recorder.seen);
  EXPECT_EQ("7", *g_settings.TASK);
  EXPECT_EQ("", fresh.console);
}

// Every key a line can start with is in the list that the configuration check knows.
TEST_F(ConfigFileTest, TheKeyListHoldsEveryKey) {
  struct Recorder : ConfigObserver {
    void OnLine(int, const char*, const char* key) override { keys.push_back(key ? key : "-"); }
    void OnUnknownValue(int, const char*) override {}
    std::vector<std::string> keys;
  } recorder;
  std::string content;
  for (const char* key : kConfigKeys) content += std::string(key) + " 1\n";
  // The result is ignored on purpose: 1 is no valid word for HANGUP, so the file is refused. The
  // observer keeps the reader going past such lines, and each key still reaches OnLine.
  ReadConfigFile(dir.Write("all.cfg", content).c_str(), nullptr, &recorder);
  std::vector<std::string> want(kConfigKeys.begin(), kConfigKeys.end());
  // Comparing whole lists also catches a key that the reader takes for another one, for instance a
  // longer key matched by a shorter one.
  EXPECT_EQ(want, recorder.keys);
  // The content above was built from the list itself and cannot reveal a key absent from it, so
  // these names are looked up separately.
  for (const char* key : {"GRACE:", "RADIUSMA:", "HANGUP:", "PORT:"}) {
    EXPECT_NE(std::find(want.begin(), want.end(), key), want.end()) << key;
  }
}
