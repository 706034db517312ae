// What a run refuses once its configuration file is read, before anything is opened.
//
// Each rule gives its words for the operator. A run prints them as a console message and
// ends with exit code 12; the configuration check (veldan --check) prints the same words
// beside the line of the file they concern.
#pragma once

#include <string>

// The unit of a line names its device in this variable ("/dev/ttyUSB0").
inline constexpr char kDeviceVariable[] = "VELDAN_DEVICE";

// A login name or caller number placed inside the operator's own quotes of a PPP, BBS or
// APPP line would end them and become shell syntax. Checks the command line tmpl of the
// setting key ("PPP"): 0, or -1 with *message saying what is wrong.
int CheckCommandTemplate(const char* key, const char* tmpl, std::string* message);

// The same for PPP, BBS and APPP in turn: 0, or -1 with *key set to the first refused one.
int CheckCommandTemplates(const char** key, std::string* message);

// When VELDAN_DEVICE names a device, PORT must be that device: the same file once every
// symbolic link is resolved (a /dev/serial/by-id link to it is fine). Returns 0 (also when
// the variable is unset or empty), or -1 with *message naming both.
int CheckPortIsTheDevice(std::string* message);
