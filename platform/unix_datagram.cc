/*
 * Opens a fresh socket for each send and closes it before returning, so no descriptor or state is
 * kept between calls.
 */
#include "platform/unix_datagram.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

int SendUnixDatagram(const char* path, const void* data, size_t size) {
  if (!path || !*path) return -1;
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  size_t length = std::strlen(path);
  // At 108 bytes of sun_path, 107 is the longest path, abstract names included.
  if (length >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path, length);
  if (path[0] == '@') addr.sun_path[0] = '\0';  // abstract: no terminating NUL counts
  // The length delimits an abstract name, so trailing zeros would change it: "@ab" counts 3 bytes,
  // "/ab" 4 with its NUL.
  socklen_t addr_size = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + length + (path[0] == '@' ? 0 : 1));

  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A receiver that is slow to read must not hold up the line for long.
  struct timeval limit = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ssize_t n = sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<struct sockaddr*>(&addr), addr_size);
  close(fd);
  return n == static_cast<ssize_t>(size) ? 0 : -1;
}
