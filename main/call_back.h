// The call-back: a caller whose login name has an entry in the CALLBACK list is told that the
// line will call back, hung up on, and called at the entry's number once CBDELAY seconds have
// passed, with at most CBTRIES dials CBPAUSE seconds apart. Only the number in the list is
// ever dialled, never one the caller gives.
#pragma once

// The most dials, and the longest delay or pause in seconds, that the keys can ask for.
constexpr int kMaxCallBackTries = 20;
constexpr int kMaxCallBackWaitSeconds = 3600;

// CallBack's result when the caller has no entry: the call goes on as it is.
constexpr int kNoCallBack = -1;

// The exit code of a call-back that failed every try (or could not start because the
// hang-up before it was uncertain).
constexpr int kCallBackFailedExitCode = 27;

// The exit code when the call-back list cannot be read or the caller's entry is unusable:
// the operator's file is at fault, as with the user list.
constexpr int kCallBackListExitCode = 18;

// Calls the caller back when the CALLBACK list holds the login name (regardless of case when
// by_radius: the RADIUS server checked the caller). Returns kNoCallBack when
// it does not (or CALLBACK is absent), 0 once a dial connected (the speed taken, as after an
// answer; the caller is to be asked for the password again), or the exit code of the run's
// end, which went through AbortSession or StopRun: kCallBackListExitCode,
// kCallBackFailedExitCode, or the stopped code 24.
int CallBack(bool by_radius);
