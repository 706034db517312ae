// The process-wide Settings record: every value a run needs.
//
// It holds the configuration (texts and numbers, with their defaults), the five fixed texts
// of the modem dialog, and what the call gathers (the caller's speed, the login name, the
// password of the caller's user-list entry, the text of the current event, two flags).
// InitDefaults fills the texts once at start-up, the configuration file then overrides them,
// and the record lives until the process ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// An owned text, or absent. The store never holds an empty or all-whitespace text: SetSetting
// turns such a text into absent.
using SettingString = std::optional<std::string>;

// The text of a setting, or nullptr when it is absent.
inline const char* SettingText(const SettingString& s) { return s ? s->c_str() : nullptr; }
// The same for console messages: an absent setting shows as "(null)".
inline const char* ShownText(const SettingString& s) { return s ? s->c_str() : "(null)"; }

// HANGUP: "escape": "+++" between guard times, then "ATH0"; "dtr": DTR dropped for half a
// second (a modem set to &D2 hangs up), confirmed by "AT" and "OK", else the escape.
enum HangupMethod : int32_t { kHangupEscape = 0, kHangupDtr = 1 };

// RADIUSMA: whether a RADIUS Access-Accept, -Reject or -Challenge counts only with a valid
// Message-Authenticator ("required", the default) or also without one ("optional", for
// servers that cannot send one; the line is then open to forged replies).
enum RadiusMaRule : int32_t { kRadiusMaRequired = 0, kRadiusMaOptional = 1 };

struct Settings {
  SettingString PORT;   // serial device name; %P
  SettingString TASK;   // free text; %T
  SettingString BAUD;   // fallback connect speed when the modem names none; %B
  SettingString INIT;   // modem initialisation command
  SettingString HOST;   // host-side address; %H; replaced by the caller's user-list entry
  SettingString USER;   // caller-side address; %U; likewise
  SettingString IDLE;   // free text; %I
  SettingString FILE;   // log file name template; no log when absent
  SettingString LOGS;   // template of one log line
  SettingString INCL;   // letters of the events to log
  SettingString LIST;   // user list file name template
  SettingString HELO;   // welcome text file name template
  SettingString POST;   // text sent before the BBS program, file name template
  SettingString PPP;    // command line for callers found in the user list
  SettingString BBS;    // command line for everyone else
  int32_t ATIM = 60;    // seconds to wait for CONNECT after answering
  int32_t LTIM = 60;    // seconds for typing the login name, per prompt
  int32_t PTIM = 60;    // seconds for typing the password
  int32_t RTIM = 1800;  // seconds to wait for a ring
  int32_t ITIM = 5;     // seconds to wait for each modem response
  int32_t WTIM = 60;    // seconds a write to the port may take no byte before it fails
  SettingString LOCK;   // directory of the UUCP lock files; "none": no lock
  SettingString APPP;   // command line for callers who start PPP at "Login:" at once
  int32_t RING = 1;     // rings before answering; 0 or less counts as 1
  SettingString DENY;   // file name template: number prefixes of calls not to answer
  int32_t HANGUP = kHangupEscape;  // how the modem is hung up (see HangupMethod)
  int32_t PULSE = 5000;  // milliseconds DTR stays low at start-up
  int32_t SETTLE = 1000; // milliseconds between CONNECT and discarding input
  SettingString LINE;   // "<speed> [crtscts|xonxoff|none]" for the port; absent: as the system set it
  SettingString RADIUS;  // radiusclient.conf for checking unlisted callers and accounting
  int32_t GRACE = 5;    // seconds a link program has after SIGTERM on a stop (1 to 10)
  int32_t RADIUSMA = kRadiusMaRequired;  // see RadiusMaRule
  SettingString CALLBACK;  // file name template: login names and the numbers to call them back at
  SettingString DIAL;      // the dial prefix before a call-back number; absent: "ATDT"
  int32_t CBDELAY = 30;    // seconds between the hang-up and the first call-back dial
  int32_t CBTRIES = 3;     // call-back dials at most; 0 or less counts as 1
  int32_t CBPAUSE = 60;    // seconds between two call-back dials
  SettingString CallerSpeed;   // connect speed as decimal text; %C
  SettingString LoginName;     // what the caller typed at "Login:"; %L
  SettingString UserPassword;  // password of the caller's user-list entry; %S
  SettingString CallerNumber;  // the number the modem's caller ID named; %N
  const char* EventMessage = "STARTUP";  // text of the latest event, never owned; %E
  int UserListed = 0;    // the login name was found in the user list
  int CallerOnLine = 0;  // started with -o: a caller is already connected
  int PppAtLogin = 0;    // the caller sent a PPP frame at "Login:" (with APPP configured)
  SettingString RingText;
  SettingString AnswerCommand;
  SettingString EscapeSequence;
  SettingString AttentionCommand;
  SettingString HangupCommand;
};

extern Settings g_settings;

// Stores the default texts. Returns 0, or -1 at the first allocation that fails (the values
// stored before it stay). Call once at start-up, before anything else stores these fields.
int InitDefaults();

// Replaces the slot's text with text minus its leading whitespace; a text that is empty then
// leaves the slot absent. Returns 0, or -1 when memory ran out (the slot is then absent).
int SetSetting(SettingString& slot, const char* text);

// Puts the record back to its state at process start (for tests and fuzzers).
void ResetSettings();
