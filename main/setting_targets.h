// The configuration check's look at what the settings name: the files a run reads or writes,
// the port, the programs that get the line. Each looks where a run would look (templates
// expanded as far as they can be before a call, relative names from the working directory)
// and adds what it finds to the report.
#pragma once

#include "main/check_report.h"

// FILE (the log), LIST, HELO, POST, DENY, ALLOW and RADIUS.
void CheckNamedFiles(const SettingLines& lines, CheckReport* report);
// PORT: there, a terminal, not the system console, and the unit's device when one is named.
void CheckPort(const SettingLines& lines, CheckReport* report);
// The first word of PPP, BBS and APPP: an executable file; and the quoting rule of %L and %N.
void CheckPrograms(const SettingLines& lines, CheckReport* report);

// The file that names the system console's devices ("tty0 ttyS0"); tests point it elsewhere.
extern const char* g_console_list_path;
