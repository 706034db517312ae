// Call handling: from opening the log and the port to hanging up and closing.
#pragma once

// Opens the log and the port, gets a caller on the line (unless -o said one is there), runs
// the caller phase, hangs up and closes the port. Returns the process exit code.
int RunCall();

// The one way out for a failure once the port is open: hangs up once (no retry), closes the
// port, prints the code, logs X with the EventMessage the failing step set, and closes the
// log. Returns code, which the caller hands straight back to the entry to end the process.
int AbortSession(int code);
