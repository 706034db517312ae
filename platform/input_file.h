// A file read one byte at a time, buffered underneath.
//
// The line reader consumes its files byte by byte; this keeps that contract while asking the
// platform for a block at a time. A failed block read is remembered, so the byte-level
// results are exactly those of an unbuffered reader.
#pragma once

struct InputFile {
  int fd = -1;
  int pos = 0;
  int len = 0;
  bool failed = false;  // a read failed (its reason in g_last_error)
  char buf[4096];
};

// Opens an existing file read-only. Returns 0, or -1 with file->fd left at -1.
int OpenInputFile(InputFile* file, const char* path);

// One byte: 1 with *byte set, 0 at end of file, -1 when the read failed.
int ReadInputByte(InputFile* file, char* byte);

// Closes the file and wipes the bytes read from its buffer. Returns 0, or -1 when the close
// failed; the file is closed either way.
int CloseInputFile(InputFile* file);
