/*
 * Serves bytes out of a block buffer: buf[pos] to buf[len - 1] are still unread, and once pos
 * reaches len ReadInputByte fetches the next block.
 */
#include "platform/input_file.h"

#include <string.h>

#include "platform/platform_calls.h"

int OpenInputFile(InputFile* file, const char* path) {
  file->pos = file->len = 0;
  file->failed = false;
  file->fd = path ? g_platform.OpenFile(path) : -1;
  return file->fd < 0 ? -1 : 0;
}

int ReadInputByte(InputFile* file, char* byte) {
  if (file->pos >= file->len) {
    int n = g_platform.ReadFile(file->fd, file->buf, static_cast<int>(sizeof file->buf));
    if (n < 0) file->failed = true;
    if (n <= 0) return n < 0 ? -1 : 0;
    file->pos = 0;
    file->len = n;
  }
  *byte = file->buf[file->pos++];
  return 1;
}

int CloseInputFile(InputFile* file) {
  // The bytes read (a user list's passwords among them) stay nowhere once the file is closed.
  explicit_bzero(file->buf, sizeof file->buf);
  file->pos = file->len = 0;
  if (file->fd < 0) return 0;
  int r = g_platform.CloseFile(file->fd);
  // With fd at -1, a second close returns 0 without reaching the platform.
  file->fd = -1;
  return r < 0 ? -1 : 0;
}
