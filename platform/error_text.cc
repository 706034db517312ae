/*
 * Puts an error number of the platform seam into words, leaving to strerror whatever is not worded
 * here.
 */
#include "platform/error_text.h"

#include <errno.h>
#include <string.h>

#include "platform/platform_calls.h"

const char* ErrorText(int error) {
  switch (error) {
    case 0:
      return "unknown error";
    case kErrorEndOfFile:
      return "end of file: the line was hung up";
    case ENOTTY:
      return "not a terminal";
    default:
      return strerror(error);
  }
}
