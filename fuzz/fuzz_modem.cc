// The modem line reader and the speed capture: whatever the modem sends after ATA.
//
// Input: one byte for the line length given to ReadModemLine, then the modem's bytes.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "serial/modem_dialog.h"
#include "serial/serial_port.h"
#include "settings/line_reader.h"
#include "settings/settings.h"
#include "settings/text_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The range is 3 to 66: a first byte of 63 gives 66, so buf[length] below is at most buf[66],
  // the last of the 67 bytes.
  int length = 3 + data[0] % 64;
  std::string modem(reinterpret_cast<const char*>(data + 1), size - 1);
  {
    FakeLine line;
    OpenComPort();
    line.Then(modem, 5);
    char buf[67];
    // The known fill tells bytes the reader wrote from those it left alone; the checks on both
    // terminators and on buf[length] rest on it.
    std::memset(buf, 'Z', sizeof buf);
    int r = ReadModemLine(buf, length, 2);
    FUZZ_CHECK(r == 0 || r == -1 || r == -3, "a result of the reader");
    FUZZ_CHECK(buf[length - 1] == '\0' && buf[length - 2] == '\0', "the text stays terminated");
    FUZZ_CHECK(buf[length] == 'Z', "nothing written past the buffer");
    CloseComPort();
  }
  {
    FakeLine line;
    OpenComPort();
    g_settings.ATIM = 3;
    line.On("ATA\r", modem, 5);
    int r = AnswerThePhone();
    FUZZ_CHECK(r == 0 || r == -1, "0 or -1");
    FUZZ_CHECK(LineBuffer[kLineBufferSize - 1] == '\0', "LineBuffer stays terminated");
    if (r == 0) {
      const std::string& speed = *g_settings.CallerSpeed;
      FUZZ_CHECK(modem.find("CONNECT") != std::string::npos, "no CONNECT, no connection");
      // On an empty speed this reads the string's NUL, so i stays 0 and the size check fails; a
      // lone "-" fails there too.
      size_t i = speed[0] == '-' ? 1 : 0;
      FUZZ_CHECK(i < speed.size(), "a number");
      for (; i < speed.size(); ++i) FUZZ_CHECK(IsDigit(speed[i]), "decimal digits");
      // std::to_string writes no leading zeros, so a speed such as "0300" cannot pass.
      FUZZ_CHECK(std::to_string(ReadDecimal(speed.c_str())) == speed, "a 32-bit number");
    }
    CloseComPort();
  }
  return 0;
}
