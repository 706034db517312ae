// The caller's telephone number, as the modem's caller-ID report gives it.
//
// The one place that the journal's fields and the login records take it from: CallerNumber
// of the settings (%N), which the ring wait fills from the modem's caller-ID lines; empty
// when none came.
#pragma once

#include "settings/settings.h"

inline const char* CallerNumber() { return g_settings.CallerNumber ? g_settings.CallerNumber->c_str() : ""; }
