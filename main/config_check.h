// The configuration check, veldan --check FILE: reads the file exactly as a run does and
// reports what is wrong or doubtful, one line each, as "FILE:LINE: error: ..." (a run would
// refuse the file), "FILE:LINE: warning: ..." (a run starts, but something will not work as
// meant) or "FILE:LINE: note: ..." (what cannot be checked before a call). A setting that
// keeps its default has no line: "FILE: warning: ...". A last line sums it up, as
// "veldan: FILE: configuration ok".
//
// The check looks at files and devices without opening a device, and as the user who runs it.
#pragma once

// Checks the configuration file at path, InitDefaults having run. Returns the exit code: 0
// clean, 1 warnings only, 12 when a run would refuse the file.
int CheckConfiguration(const char* path);
