// The reason behind a failure, shown on a console line of its own after the failure's
// message:
//
//   VELDAN: Error opening com port: ttyUSB0
//   VELDAN: /dev/ttyUSB0: No such file or directory
//
// The operation that fails knows why and notes it here (with the object it was working on:
// a device, a file and line number); the step that reports the failure prints its own
// message and then the reason. A step clears the reason before it starts, so that no older
// reason is shown under its failure.
#pragma once

// Forgets any reason, and g_last_error with it.
void ClearFailureReason();

// Notes the reason, printf-style. Its control characters are kept as log texts keep them
// (see log/log_text.h): a reason is always one line, and safe to show.
void SetFailureReason(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Notes "object: " and the text of g_last_error (see platform/error_text.h).
void SetFailureReasonFromError(const char* object);

// The noted reason, "" when none.
const char* FailureReason();

// Prints "\r\nVELDAN: <reason>\r\n" when a reason is noted, then forgets it.
void PrintFailureReason();
