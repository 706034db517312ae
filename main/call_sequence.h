// Call handling: from opening the log and the port to hanging up and closing.
#pragma once

// Opens the log and the port, gets a caller on the line (unless -o said one is there), runs
// the caller phase, hangs up and closes the port. Returns the process exit code.
int RunCall();

// The one way out for a failure once the port is open: hangs up once (no retry), closes the
// port, prints the code, logs X with the EventMessage the failing step set, and closes the
// log. Returns code, which the caller hands straight back to the entry to end the process.
int AbortSession(int code);

// The exit code of a run that SIGTERM, SIGINT or SIGHUP stopped.
constexpr int kStoppedExitCode = 24;

// 1 once a signal asked the run to stop.
int StopRequested();

// Ends a stopped run at once: DTR dropped and the port closed (the modem hangs up, the lock
// goes with the port), X logged with "VELDAN STOPPED BY SIGNAL!", the log closed. Returns
// kStoppedExitCode for the entry to end the process with.
int StopRun();
