/*
 * Parses a caller script into steps and plays them in order against the simulated modem, stopping
 * at the first that fails. Everything runs on the calling thread: the modem works only while
 * PumpUntil calls its Poll, so each waiting step is a condition checked between short turns. Two
 * positions, one in the caller's screen and one in the modem's commands, move past each match so
 * that old text cannot satisfy a later step.
 */
#include "tools/modemsim/caller_script.h"

#include <chrono>
#include <sstream>

#include "tools/modemsim/ppp_frame.h"

namespace {

using Clock = std::chrono::steady_clock;

// The value of a hex digit, or -1, which Unescape uses to tell a real \xNN from other text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keeps the modem running for ms milliseconds, or until done() holds.
template <typename Done>
bool PumpUntil(ModemSimulator& sim, int ms, Done done) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    // Turns of at most 20 ms let done() be checked often. When the line is gone, done() is asked
    // once more, since the last turn may have fulfilled it.
    if (!sim.Poll(static_cast<int>(left < 20 ? left : 20))) return done();
  }
  return true;
}

// Makes bytes printable for error messages. The unsigned char matters: a negative char would print
// 0xff as \xffffffff.
std::string Visible(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    char e = text[++i];
    if (e == 'r') out += '\r';
    else if (e == 'n') out += '\n';
    else if (e == 't') out += '\t';
    else if (e == 'x' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      // For \x7e this is 7 * 16 + 14 = 126. With fewer than two hex digits the backslash is just
      // dropped, so \x4 gives x4.
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else out += e;
  }
  return out;
}

bool ParseCallerScript(const std::string& source, std::vector<ScriptStep>* steps, std::string* error) {
  std::istringstream in(source);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    // Blank and comment lines count too, so that errors name the line as an editor shows it.
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    size_t start = raw.find_first_not_of(" \t");
    if (start == std::string::npos || raw[start] == '#') continue;
    // Just one space separates verb and text; further blanks belong to the text, so two spaces
    // after expect make it look for a leading blank.
    size_t space = raw.find(' ', start);
    ScriptStep step;
    step.line = number;
    step.verb = raw.substr(start, space == std::string::npos ? std::string::npos : space - start);
    std::string arg = space == std::string::npos ? "" : raw.substr(space + 1);
    if (step.verb == "expect" || step.verb == "type" || step.verb == "send" || step.verb == "command" ||
        step.verb == "modem" || step.verb == "dialled" || step.verb == "dialresult") {
      step.text = Unescape(arg);
    } else if (step.verb == "lcp") {
      // atoi stops at the blank, so "1 plain" gives 1.
      step.number = std::atoi(arg.c_str());
      step.text = arg.find("plain") != std::string::npos ? "plain" : "";
    } else if (step.verb == "pause" || step.verb == "timeout" || step.verb == "answered" ||
               step.verb == "offline") {
      // The default means 30 seconds for answered, offline and timeout, but 30 milliseconds for
      // pause.
      step.number = arg.empty() ? 30 : std::atoi(arg.c_str());
    } else if (step.verb != "ring" && step.verb != "hangup" && step.verb != "unplug" && step.verb != "connected") {
      *error = "line " + std::to_string(number) + ": unknown step '" + step.verb + "'";
      // Steps from the lines before the bad one are already in *steps.
      return false;
    }
    steps->push_back(step);
  }
  return true;
}

bool RunCallerScript(ModemSimulator& sim, const std::vector<ScriptStep>& steps, std::string* error) {
  int expect_ms = 30000;
  size_t seen = 0;  // the caller's screen up to here was matched already
  size_t heard = 0;  // the modem's commands up to here were matched already
  for (const ScriptStep& step : steps) {
    bool ok = true;
    if (step.verb == "ring") {
      sim.Ring();
    } else if (step.verb == "connected") {
      sim.GoOnline();
    } else if (step.verb == "command") {
      size_t found = std::string::npos;
      ok = PumpUntil(sim, expect_ms, [&] {
        // The newline ties the match to the end of a command, so ATD5 is not found in ATD55.
        found = sim.commands().find(step.text + "\n", heard);
        return found != std::string::npos;
      });
      if (ok) heard = found + step.text.size() + 1;
    } else if (step.verb == "dialled") {
      ok = PumpUntil(sim, expect_ms, [&] {
        // Searches all numbers dialled so far, with no position kept, so an earlier dial also
        // satisfies this step.
        for (const std::string& n : sim.dialled()) {
          if (n == step.text) return true;
        }
        return false;
      });
    } else if (step.verb == "dialresult") {
      sim.AddDialResult(step.text);
    } else if (step.verb == "answered") {
      ok = PumpUntil(sim, step.number * 1000, [&] { return sim.online(); });
    } else if (step.verb == "offline") {
      // A line that is gone counts as offline too.
      ok = PumpUntil(sim, step.number * 1000, [&] { return !sim.online() || !sim.line_open(); });
    } else if (step.verb == "timeout") {
      expect_ms = step.number * 1000;
    } else if (step.verb == "expect") {
      size_t found = std::string::npos;
      ok = PumpUntil(sim, expect_ms, [&] {
        found = sim.caller_saw().find(step.text, seen);
        return found != std::string::npos;
      });
      // If "ogin:" is found at 1, the next expect searches from 6.
      if (ok) seen = found + step.text.size();
    } else if (step.verb == "type") {
      for (char c : step.text) {
        sim.CallerSends(std::string(1, c));
        // The condition never holds, so the modem runs the full 30 ms between keys unless the line
        // goes away.
        PumpUntil(sim, 30, [] { return false; });
      }
    } else if (step.verb == "send") {
      sim.CallerSends(step.text);
    } else if (step.verb == "modem") {
      sim.Says(step.text);
    } else if (step.verb == "lcp") {
      // The magic number changes with the identifier: ID 1 gives 0x5e0a3c72.
      sim.CallerSends(PppFrame(LcpConfigureRequest(step.number, 0x5e0a3c71u + static_cast<uint32_t>(step.number)),
                               step.text != "plain"));
    } else if (step.verb == "pause") {
      PumpUntil(sim, step.number, [] { return false; });
    } else if (step.verb == "hangup") {
      sim.DropCarrier();
    } else if (step.verb == "unplug") {
      sim.Unplug();
    }
    // Steps that wait for nothing leave ok true; the message shows just the screen text no expect
    // has matched yet.
    if (!ok) {
      *error = "script line " + std::to_string(step.line) + " (" + step.verb + " " + Visible(step.text) +
               ") failed; the caller saw: " + Visible(sim.caller_saw().substr(seen));
      return false;
    }
  }
  return true;
}
