/*
 * Prepares the settings and files of a run and turns its output into short strings that a test can
 * compare. Configure points the log at a file in the temporary directory, Events joins that file's
 * lines with "|", and Letters splits them again and reduces each to one letter. RingsBeforeAnswer
 * works on console text instead and needs no fixture.
 */
#include "tests/support/call_fixture.h"

#include <sstream>

#include "settings/settings.h"

// The FakeLine constructor resets g_settings, so these values are lost whenever a new one is
// installed.
void CallFixture::Configure() {
  Settings& s = g_settings;
  SetSetting(s.FILE, dir.Path("events.log").c_str());
  SetSetting(s.INCL, "BRNOLSQPIJMZEX");
  SetSetting(s.LOGS, "%E");
  SetSetting(s.LIST, dir.Write("users.dat", "bob\nann,pw 10.0.0.1:10.0.0.2\n").c_str());
  s.HELO.reset();
}

std::string CallFixture::Events() const {
  std::string content = dir.Read("events.log");
  if (content == "<missing>") return "";
  std::string out;
  std::istringstream in(content);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!out.empty()) out += "|";
    out += l;
  }
  return out;
}

std::string CallFixture::Letters() const {
  // Each event text maps to one letter. X takes any text: the failing step's own, or the
  // text of the event logged right before it (N, O and Q are followed by X).
  static const std::pair<const char*, char> kTexts[] = {
      {"VELDAN STARTED.", 'B'}, {"RING.", 'R'}, {"LOGIN.", 'L'}, {"PASSWORD.", 'P'},
      {"STARTING PPP LINK.", 'I'}, {"ENDED PPP LINK.", 'J'}, {"STARTING BBS LINK.", 'M'},
      {"ENDED BBS LINK.", 'Z'}, {"VELDAN ENDED.", 'E'}, {"VELDAN ENDING, NO CALLER.", 'E'},
      {"SECURITY EVENT, WRONG PASSWORD!", 'S'}, {"SECURITY EVENT, LOGIN NAME LOCKED OUT!", 'S'}, {"NO CONNECTION AFTER RING!", 'N'},
      {"FAILURE TO GET LOGIN!", 'O'}, {"BAD/NO PASSWORD!", 'Q'},
      {"STARTING AUTOPPP LINK.", 'I'}, {"ENDED AUTOPPP LINK.", 'J'}, {"VELDAN ENDING, CALL REFUSED.", 'E'},
  };
  std::string letters;
  std::istringstream in(Events());
  std::string previous;
  for (std::string e; std::getline(in, e, '|');) {
    char letter = 'X';
    for (const auto& [text, l] : kTexts) {
      // A repeat of the previous text stays X: "RING." twice in a row gives "RX".
      if (e == text && e != previous) letter = l;
    }
    letters += letter;
    previous = e;
  }
  return letters;
}

int RingsBeforeAnswer(const std::string& console) {
  // Without the marker, find returns npos and substr keeps the whole console, so every ring
  // counts.
  std::string before = console.substr(0, console.find("VELDAN:AnswerThePhone!"));
  int n = 0;
  for (size_t at = 0; (at = before.find("RING\r\n", at)) != std::string::npos; at += 4) ++n;
  return n;
}
