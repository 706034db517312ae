// The program's entry: the command line, the defaults and the configuration file, then the
// call.
//
//   veldan <configuration file> [-o[speed]]
//   veldan --check <configuration file>      (see main/config_check.h)
//   veldan --help | --version
//
// -o says that a caller is already on line: the modem is neither initialised nor made to
// wait and answer. Text right after "-o" in the same argument is the connect speed. The
// options that start with "--" count only as the first argument, alone with their operand.
#pragma once

// Runs the whole program and returns the process exit code:
//   0 served, or no caller within RTIM, or the hang-up unconfirmed (--check: clean)
//   1 --check: warnings only
//   10 bad command line   11 out of memory   12 bad configuration file
//   13 port   14 modem init   15 no connection after ring   16 welcome text
//   17 no login   18 user list   19 password   20 PPP program   21 BBS text
//   22 BBS program   23 closing the port   24 stopped by a signal
//   25 the port or the modem failed while waiting for a call
//   26 a start-up step failed for a passing reason (the RADIUS check could not run: no
//      process, no memory); unlike 12 the service starts it again
// After 13, 14, 25 and 26 it may first wait (see main/failure_pause.h).
int VeldanMain(int argc, char** argv);
