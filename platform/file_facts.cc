/*
 * Answers questions about paths without disturbing devices. LookAtFile opens nothing: stat, access
 * and, for a character device, a sysfs link tell it enough. ReadSmallFile does open its path, but
 * only after stat has shown a regular file. Both return -1 on failure, the first with the reason
 * in facts->error, the second in errno.
 */
#include "platform/file_facts.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>

namespace {

// Unix98 pseudo-terminal slaves (/dev/pts/N) have majors 136 to 143 and no entry in sysfs.
constexpr unsigned kPtyFirstMajor = 136;
constexpr unsigned kPtyLastMajor = 143;

// A character device is a terminal when sysfs files it under the tty class.
bool IsTerminalDevice(dev_t device) {
  unsigned maj = major(device);
  if (maj >= kPtyFirstMajor && maj <= kPtyLastMajor) return true;
  // Device 4:64 gives /sys/dev/char/4:64/subsystem, a link whose last part names the class, as in
  // ../../../../class/tty.
  std::string subsystem = "/sys/dev/char/" + std::to_string(maj) + ":" + std::to_string(minor(device)) + "/subsystem";
  char target[PATH_MAX];
  // readlink adds no NUL, so one byte is kept back for it.
  ssize_t n = readlink(subsystem.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char* last = strrchr(target, '/');
  return strcmp(last ? last + 1 : target, "tty") == 0;
}

}  // namespace

int LookAtFile(const char* path, FileFacts* facts) {
  *facts = FileFacts();
  struct stat st;
  if (stat(path, &st) != 0) {
    facts->error = errno;
    return -1;
  }
  facts->folder = S_ISDIR(st.st_mode);
  facts->regular = S_ISREG(st.st_mode);
  facts->char_device = S_ISCHR(st.st_mode);
  if (facts->char_device) {
    facts->device = static_cast<unsigned long>(st.st_rdev);
    facts->terminal = IsTerminalDevice(st.st_rdev);
  }
  facts->mode = static_cast<unsigned>(st.st_mode & 07777);
  facts->readable = access(path, R_OK) == 0;
  facts->writable = access(path, W_OK) == 0;
  facts->executable = access(path, X_OK) == 0;
  return 0;
}

std::string WorkingDirectory() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("?");
}

int ReadSmallFile(const char* path, size_t limit, std::string* content) {
  content->clear();
  // Looked at before it is opened: a device named by mistake is never opened.
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    // stat succeeded and left no reason in errno, so one is chosen here.
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  int fd;
  do {
    // O_NONBLOCK keeps open from waiting if the path has become a FIFO since the check.
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  char buf[4096];
  while (content->size() < limit) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, which must still tell why the read failed.
      int err = errno;
      close(fd);
      errno = err;
      return -1;
    }
    if (n == 0) break;
    content->append(buf, static_cast<size_t>(n));
  }
  explicit_bzero(buf, sizeof buf);
  close(fd);
  return 0;
}
