#include "serial/caller_io.h"

#include <gtest/gtest.h>

#include "serial/serial_port.h"
#include "settings/settings.h"
#include "tests/support/fake_line.h"
#include "tests/support/ppp_frames.h"
#include "tests/support/temp_dir.h"

namespace {

class CallerIoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, OpenComPort()); }
  FakeLine line;
  TempDir dir;
};

}  // namespace

TEST_F(CallerIoTest, ReadCallerLineEchoMaskAndBackspace) {
  struct Row {
    const char* name;
    std::string keys;
    char mask;
    int result;
    std::string text;
    std::string echo;
  } rows[] = {
      {"backspace erases", "ab\bc\r", 0, 0, "ac", "ab\bc"},
      {"mask answers every byte", "ab\bc\r", '.', 0, "ac", "..\b."},
      {"leading BS, blanks and tabs", "\b \t\n bob\r", 0, 0, "bob", "bob"},
      {"inner and trailing blanks stay", "a b \r", 0, 0, "a b ", "a b "},
      {"DEL does not edit", "a\x7f\r", 0, 0, "a\x7f", "a\x7f"},
      {"BS past the start", "a\b\b\bb\r", 0, 0, "b", "a\bb"},
      {"62 bytes fill 64", std::string(62, 'x') + "\r", 0, -1, std::string(62, 'x'), std::string(62, 'x')},
      {"61 bytes fit", std::string(61, 'x') + "\r", 0, 0, std::string(61, 'x'), std::string(61, 'x')},
      {"escape sequence stored as typed", "\x1b[2Jx\r", 0, 0, "\x1b[2Jx", "\x1b[2Jx"},
      {"NUL cuts the text", std::string("ab\0c\r", 5), 0, 0, "ab", std::string("ab\0c", 4)},
      {"silence", "", 0, -3, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    ASSERT_EQ(0, OpenComPort());
    fresh.Then(row.keys, 100);
    char buf[64];
    EXPECT_EQ(row.result, ReadCallerLine(buf, sizeof buf, row.mask, 30));
    EXPECT_EQ(row.text, std::string(buf));
    EXPECT_EQ(row.echo, fresh.written);
  }
}

// Watching for PPP: a frame's start is taken without an echo; a "~" in a name is only held
// back until the next byte shows it begins no frame, and then echoed as typed.
TEST_F(CallerIoTest, ReadCallerLineWatchingForPpp) {
  struct Row {
    const char* name;
    std::string keys;
    int result;
    std::string echo;  // with the watch on
  } rows[] = {
      {"pppd's first frame", kPppdConfigureRequest, 1, ""},
      {"control byte unescaped", kConfigureRequestPlainControl, 1, ""},
      {"after the end of an earlier frame", "}(}\"o}>~" + kPppdConfigureRequest, 1, "}(}\"o}>~"},
      {"name with a tilde", "~bob\r", 0, "~bob"},
      {"tilde last", "bob~\r", 0, "bob~"},
      {"tildes", "a~~b~\r", 0, "a~~b~"},
      {"tilde erased", "~\bbob\r", 0, "~\bbob"},
      {"a frame's beginning that goes astray", "~\xff}#x\r", 0, "~\xff}#x"},
      {"a frame for another protocol", "~\xff}#\x80!\r", 0, "~\xff}#\x80!"},
      {"time up while held", "~\xff", -3, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (bool watch : {true, false}) {
      FakeLine fresh;
      ASSERT_EQ(0, OpenComPort());
      fresh.Then(row.keys, 100);
      char buf[64];
      int r = ReadCallerLine(buf, sizeof buf, 0, 3, watch);
      if (watch) {
        EXPECT_EQ(row.result, r);
        EXPECT_EQ(row.echo, fresh.written);
      } else {
        // Not watching, everything is ordinary input: a frame is echoed (and, without a CR, the
        // line times out).
        EXPECT_NE(1, r);
        std::string keys = row.keys.substr(0, row.keys.find('\r'));
        if (row.result != 0) {
          EXPECT_EQ(keys, fresh.written);
        }
      }
    }
  }
}

TEST_F(CallerIoTest, ReadCallerLineWatchesTheCarrierAndTheClock) {
  char buf[64];
  line.Then("ab", 100).DropCarrierOn("", 1000).Then("c\r", 100);
  EXPECT_EQ(-1, ReadCallerLine(buf, sizeof buf, 0, 30));
  EXPECT_LT(line.now_ms - 1'000'000'000'000LL, 1500);  // noticed within the 200 ms checks

  // A modem that loses the call drops DCD, then says so: the CR of its "NO CARRIER" comes
  // while the line waits for the next key and must not end the caller's name.
  for (bool modem_lines : {true, false}) {
    SCOPED_TRACE(modem_lines ? "serial port" : "pseudo-terminal");
    FakeLine lost;
    lost.modem_lines = modem_lines;
    ASSERT_EQ(0, OpenComPort());
    lost.Then("bob", 100).DropCarrierOn("", 1050).Then("\r\nNO CARRIER\r\n", 5);
    EXPECT_EQ(-1, ReadCallerLine(buf, sizeof buf, 0, 30));
    EXPECT_EQ("bob", lost.written);
  }

  // The drop may also be seen after the words: a USB modem reports DCD on an endpoint of its
  // own, which the host polls only every few milliseconds (up to 255), while the bytes come
  // at once; some modems send the result before they drop DCD; an emulator on a
  // pseudo-terminal closes its side after its last words.
  for (int late_ms : {1, 20, 250}) {
    for (bool modem_lines : {true, false}) {
      SCOPED_TRACE(std::to_string(late_ms) + " ms late, " + (modem_lines ? "serial port" : "pseudo-terminal"));
      FakeLine lost;
      lost.modem_lines = modem_lines;
      ASSERT_EQ(0, OpenComPort());
      lost.Then("bob", 100).Then("\r\nNO CARRIER\r\n", 1050).DropCarrierOn("", 1050 + late_ms);
      EXPECT_EQ(-1, ReadCallerLine(buf, sizeof buf, 0, 30));
      EXPECT_EQ("bob", lost.written);
    }
  }

  // A stop request while the line end settles: no line, as when it cuts a wait for a key.
  FakeLine stopped;
  ASSERT_EQ(0, OpenComPort());
  stopped.Then("bob\r", 100);
  stopped.stop_at_ms = stopped.now_ms + 150;
  EXPECT_EQ(-2, ReadCallerLine(buf, sizeof buf, 0, 30));

  FakeLine slow;
  ASSERT_EQ(0, OpenComPort());
  slow.Then("ab", 100).Then("c\r", 40'000);
  EXPECT_EQ(-3, ReadCallerLine(buf, sizeof buf, 0, 30));
  EXPECT_STREQ("ab", buf);

  FakeLine broken;
  ASSERT_EQ(0, OpenComPort());
  broken.FailCall(Call::DeviceRead, 1);
  EXPECT_EQ(-2, ReadCallerLine(buf, sizeof buf, 0, 30));
}

TEST_F(CallerIoTest, SendTextFileBlanksControlBytes) {
  std::string big(1500, 'x');
  struct Row {
    const char* name;
    std::string content;
    std::string sent;
  } rows[] = {
      {"controls become spaces", std::string("Hi\tthere\a\x1b[31m\0\r\n\x7f\xe4\n", 20),
       std::string("Hi there  [31m \r\n\x7f\xe4\n")},
      {"LF-only ends stay as they are", "a\nb\n", "a\nb\n"},
      {"several blocks", big, big},
      {"empty file", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLine fresh;
    ASSERT_EQ(0, OpenComPort());
    EXPECT_EQ(0, SendTextFile(dir.Write("t.txt", row.content).c_str()));
    EXPECT_EQ(row.sent, fresh.written);
  }
}

TEST_F(CallerIoTest, SendTextFileFailures) {
  std::string path = dir.Write("t.txt", std::string(2000, 'x'));
  EXPECT_EQ(-1, SendTextFile(dir.Path("missing").c_str()));
  EXPECT_EQ(-1, SendTextFile(nullptr));
  EXPECT_EQ(-1, SendTextFile(dir.path().c_str()));  // a directory
  struct Row {
    Call call;
    int n;
  } rows[] = {{Call::ReadFile, 2}, {Call::DeviceWrite, 1}, {Call::CloseFile, 1}, {Call::OpenFile, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.call));
    FakeLine fresh;
    ASSERT_EQ(0, OpenComPort());
    fresh.FailCall(row.call, row.n);
    EXPECT_EQ(-1, SendTextFile(path.c_str()));
  }
}

TEST_F(CallerIoTest, HeloAndPostFiles) {
  g_settings.HELO.reset();
  EXPECT_EQ(0, SendHeloFile());  // absent: nothing sent
  EXPECT_EQ(0, SendPostFile());
  EXPECT_EQ("", line.written);
  dir.Write("welcome-bob.txt", "hello bob");
  SetSetting(g_settings.HELO, (dir.path() + "/welcome-%L.txt").c_str());
  SetSetting(g_settings.LoginName, "bob");
  EXPECT_EQ(0, SendHeloFile());
  EXPECT_EQ("hello bob", line.written);
  SetSetting(g_settings.LoginName, "../welcome-bob");
  SetSetting(g_settings.POST, (dir.path() + "/x/%L.txt").c_str());
  EXPECT_EQ(-1, SendPostFile());  // a refused name is a file that cannot be opened
}

// An endless text (a device that never ends) is sent until the line fails.
TEST_F(CallerIoTest, AnEndlessTextEndsWhenTheLineFails) {
  line.FailCall(Call::DeviceWrite, 100);
  EXPECT_EQ(-1, SendTextFile("/dev/zero"));
  EXPECT_EQ(99u * 64u * 1024u, line.written.size());
  EXPECT_EQ(std::string::npos, line.written.find('\0'));  // NULs went out as blanks
}
