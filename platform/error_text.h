// The words for why a call of the platform seam failed (g_last_error), for operators.
//
// errno's own text, from the C library, with two exceptions: a file that is no terminal
// (ENOTTY, "Inappropriate ioctl for device") is called what it is, and a device read that
// found end of file says that the line was hung up.
#pragma once

// The text for an error of g_last_error; "unknown error" for 0 (no reason was noted).
const char* ErrorText(int error);
