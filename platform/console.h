// Console output: printf-style formats written straight to standard output through the
// platform seam, so that messages appear at once and in order, also under a service manager
// that reads our output through a pipe.
#pragma once

void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
