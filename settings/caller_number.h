// The caller's telephone number, as the modem's caller-ID report gives it.
//
// The one place that the journal's fields and the login records take it from. No caller ID
// is read from the modem yet, so the number is always empty for now.
#pragma once

inline const char* CallerNumber() { return ""; }
