// The caller phase: welcome text, login, lookup, password, then the PPP program for callers
// in the user list or the POST text and the BBS program for everyone else. A caller whose
// dial-up client sends PPP frames at "Login:" gets the APPP program instead, when configured.
#pragma once

// Returns 0 when the line is to be hung up; any other value is the exit code of a failure
// that already went through AbortSession.
int RunCallerPhase();

// RunLinkProgram's result when the caller was gone before the program could start.
constexpr int kCallerGone = -2;

// Expands the command line template and runs it through /bin/sh, waiting for it. The program
// inherits the open port (%O gives its number) as its controlling terminal, with the carrier
// watched, and the port's lock names it while it runs. It finds the caller's number, empty
// when none came, in the environment variable VELDAN_CALLER. Returns its exit code, -1 when it
// could not be started (the login name refused for a command line counts so, and a stop
// signal before the start), or kCallerGone when the carrier was already gone: then it is not
// started at all.
int RunLinkProgram(const char* tmpl);
