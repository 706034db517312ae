// RADIUS: callers who are not in the local user list are checked with an Access-Request, and
// every admitted caller's link program is reported with Accounting-Request Start and Stop.
//
// The exchange itself runs in a small helper program, veldan-radius, which links the radcli
// client library and reads the radiusclient.conf that RADIUS: names. It is started only when
// a caller must be checked or a session reported, so a line waiting for a ring carries none
// of it. The two talk over pipes (admission/radius_wire.h).
#pragma once

#include <string>

// The helper program's name.
inline constexpr char kRadiusHelper[] = "veldan-radius";

// Results of CheckRadiusConfig.
enum : int {
  kRadiusConfigWrong = -1,   // the file is missing or the helper refused it
  kRadiusCheckStopped = -2,  // a stop signal ended the check
  kRadiusCheckFailed = -3,   // the helper could not run or ended without a verdict
};

// At start-up, when RADIUS is set: the file must exist and the helper must accept it (a
// readable radcli configuration, a shared-secret file others cannot read). Returns 0, or a
// result above with *reason saying what went wrong.
int CheckRadiusConfig(std::string* reason);

// Results of CheckRadiusCaller.
enum : int {
  kRadiusAdmitted = 0,
  kRadiusPromptFailed = -1,  // the prompt or the reading failed
  kRadiusRejected = -2,      // Access-Reject: a wrong password (S is logged)
  kRadiusNoAnswer = -3,      // no valid answer from any server: nobody is admitted
  kRadiusServiceRefused = -4,  // accepted for a service this line does not give
  kRadiusChallengeFailed = -5,  // more challenges than a call answers, or their time ran out
};

// The most Access-Challenges one login answers (a code, then perhaps a second one).
inline constexpr int kRadiusChallengeRounds = 3;

// Asks "Password:" as for a listed caller and sends an Access-Request. On Access-Accept a
// Framed-User (or no Service-Type) becomes a PPP caller (UserListed = 1; USER from
// Framed-IP-Address, HOST from the line's own address unless HOST is configured), a
// Login-User a BBS caller.
//
// An Access-Challenge (a one-time-password server asking for the code) shows its text to
// the caller, fit for a terminal, reads the answer masked as a password, and sends it with
// the challenge's State; up to kRadiusChallengeRounds challenges, all of them answered and
// decided within LTIM seconds of the first (each answer within PTIM too). The answers are
// never logged or kept.
int CheckRadiusCaller();

// Accounting around a link program; nothing without RADIUS. A report that cannot be
// delivered is shown and logged (X) and never stops the call.
// The Start holds the hand-off to the program two seconds at the most; a Start still going
// then (a dead first server) runs on beside the program.
void RadiusAccountingStart();
// A Start still going is given up first. cause: "User-Request", "Lost-Carrier",
// "Admin-Reset" or "Port-Error". A stop signal, at any moment, leaves the report ten seconds
// to go out.
void RadiusAccountingStop(const char* cause);

// How a link program ended, as an Acct-Terminate-Cause: stopped by a signal (Admin-Reset),
// ended by the SIGHUP of a carrier drop or with pppd's code 16 for a modem hang-up
// (Lost-Carrier), failed otherwise (Port-Error), or ended with 0 (User-Request).
const char* TerminateCause(int program_result);
