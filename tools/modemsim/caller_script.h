// A scripted caller and phone line around the simulated modem.
//
// One step per line; blank lines and lines starting with "#" are skipped. TEXT takes the
// escapes \r, \n, \t, \\ and \xNN.
//
//   command TEXT      wait until the modem received the command TEXT (e.g. "command ATZ")
//                     after the one the last command step matched (timeout as for expect)
//   connected         the modem is on line already (a call that came before the program)
//   ring              the line rings once (RING from the modem)
//   modem TEXT        the modem sends TEXT to the program, e.g. a caller-ID line between
//                     rings: "modem \r\nNMBR = 5551234\r\n"
//   answered [S]      wait up to S seconds (default 30) until the modem is on line
//   dialresult [TEXT] the answer to the next dial (ATD) that has none yet: "BUSY", "NO
//                     ANSWER", "CONNECT 28800", nothing for no answer at all; dials
//                     beyond those given connect as ATA does
//   dialled TEXT      wait until the modem dialled the number TEXT (what followed ATD,
//                     without a leading T or P, blanks dropped; timeout as for expect)
//   expect TEXT       wait until the caller's screen shows TEXT after what the last expect
//                     matched (timeout: the "timeout" step's value, default 30 s)
//   type TEXT         the caller types TEXT, one byte every 30 ms
//   send TEXT         the caller sends TEXT at once
//   lcp ID [plain]    the caller's dial-up client sends its first PPP frame, an LCP
//                     Configure-Request with identifier ID, as pppd does; "plain" leaves
//                     the control byte unescaped
//   pause MS          keep the line running for MS milliseconds
//   hangup            the caller hangs up: the carrier drops (while it rings: the rings stop)
//   unplug            the modem goes away for good (a USB modem pulled out): the program's
//                     port reads end of file
//   offline [S]       wait until the modem was hung up (back in command state)
//   timeout S         the limit for the following expects
#pragma once

#include <string>
#include <vector>

#include "tools/modemsim/modem_simulator.h"

struct ScriptStep {
  std::string verb;
  std::string text;  // unescaped
  int number = 0;
  int line = 0;
};

// Parses a script. Returns false and sets *error on the first bad line.
bool ParseCallerScript(const std::string& source, std::vector<ScriptStep>* steps, std::string* error);

// Runs the steps against sim, keeping the modem answering throughout. Returns true when every
// step succeeded, else false with *error saying which step failed and what the caller saw.
bool RunCallerScript(ModemSimulator& sim, const std::vector<ScriptStep>& steps, std::string* error);

// Turns \r, \n, \t, \\ and \xNN into bytes.
std::string Unescape(const std::string& text);
