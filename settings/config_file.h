// The configuration file: lines of a key, its colon and a value, that override the defaults.
//
// A line that starts with no known key is ignored, so anything else serves as a comment.
// Keys are case-sensitive and compared over their length, the colon included.
#pragma once

// Reads the whole file. Returns 0, or -1 when it cannot be opened or read, holds a line too
// long, memory runs out or the close fails. Settings stored before a failure stay stored.
int ReadConfigFile(const char* path);
