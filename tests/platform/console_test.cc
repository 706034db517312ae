#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_line.h"

namespace {

struct Row {
  const char* name;
  std::vector<std::string> messages;  // printed in order
  std::string plain;                  // what the journal gets
};

// The console's messages as the run prints them: modem lines arrive as "\nOK" (the LF of the
// modem's CR LF starts the next line), messages start and end with CR LF, some ring the bell.
const Row kRows[] = {
    {"announcement", {"VELDAN:InitModem!\r\n"}, "VELDAN:InitModem!\n"},
    {"modem lines", {"ATZ\r\n", "\nOK\r\n"}, "ATZ\nOK\n"},
    {"message framed by CR LF", {"VELDAN:WaitForCall!\r\n", "\r\nVELDAN: No caller in 60 seconds.\r\n"},
     "VELDAN:WaitForCall!\nVELDAN: No caller in 60 seconds.\n"},
    {"bells", {"\a\a\r\nUSE: VELDAN Config.cfg [-o[speed]]\r\n"}, "USE: VELDAN Config.cfg [-o[speed]]\n"},
    {"bell inside a line", {"\a\r\nVELDAN: Error closing com port!\r\n", "Returning Error Code 23\r\n"},
     "VELDAN: Error closing com port!\nReturning Error Code 23\n"},
    {"a line in pieces", {"\r\nVELDAN: ", "Stopped by signal 15.", "\r\n"}, "VELDAN: Stopped by signal 15.\n"},
    {"other control bytes from the modem", {"\nCONNECT\x1b[0m\t9600\x7f\r\n"}, "CONNECT?[0m\t9600?\n"},
    {"only line ends", {"\r\n", "\r\n\r\n", "\n"}, ""},
};

}  // namespace

TEST(ConsoleTest, PlainLinesUnderTheJournal) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    FakeLine line;
    SetConsoleForJournal(true);
    for (const std::string& m : row.messages) ConsolePrint("%s", m.c_str());
    EXPECT_EQ(row.plain, line.console);
  }
}

TEST(ConsoleTest, ByteForByteElsewhere) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    FakeLine line;
    std::string all;
    for (const std::string& m : row.messages) {
      ConsolePrint("%s", m.c_str());
      all += m;
    }
    EXPECT_EQ(all, line.console);
  }
}
