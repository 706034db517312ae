// The pause before exiting after the port or the modem failed.
//
// Under a service manager that starts veldan again after every run, a port that cannot be
// opened, a modem that does not answer, or a port or modem that fails while the line waits
// for a call (a USB modem pulled out, a modem that sends garbage) would be tried again every
// few seconds, forever.
// The environment variable VELDAN_FAILURE_PAUSE (whole seconds, 1 to 86400), which the
// systemd unit sets, makes such a run wait before it exits, so that the restart comes that
// much later. The port is already closed and its lock gone: another program may use the line
// meanwhile. Without the variable (a run by hand, the tests) nothing waits.
#pragma once

// Exit codes that a broken port or modem gives and that a restart may mend.
constexpr int kPortFailedExitCode = 13;
constexpr int kModemFailedExitCode = 14;
constexpr int kWaitFailedExitCode = 25;
// A start-up step failed for a passing reason (no process, no memory).
constexpr int kPassingFailureExitCode = 26;

// The pause VELDAN_FAILURE_PAUSE asks for in seconds, or 0 when it is absent or not a whole
// number from 1 to 86400.
long FailurePauseSeconds();

// Takes the run's exit code. After a port or modem failure or a passing one (13, 14, 25, 26)
// waits the pause and returns the code; a stop signal (before or during the wait) ends it at
// once with the stopped code 24. Any other code returns at once, unchanged.
int PauseAfterFailure(int code);
