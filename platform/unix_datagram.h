// One datagram to a local (AF_UNIX) socket, the way systemd's service manager and journal
// take their messages.
#pragma once

#include <cstddef>

// Sends size bytes as one datagram to the socket at path; a path starting with "@" names a
// socket in the abstract namespace. The send waits at most a second for a busy receiver.
// Returns 0, or -1 when the socket is missing, refuses the message or stays busy.
int SendUnixDatagram(const char* path, const void* data, size_t size);
