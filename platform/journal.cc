/*
 * Finds out whether standard output is the journal, and builds and sends journal entries.
 * InitJournal compares JOURNAL_STREAM with the file on descriptor 1 and, on a match, has
 * SetJournal store the flag and socket path and switch the console. AppendJournalField extends the
 * caller's string, which SendJournalEntry sends as one datagram to the stored path.
 */
#include "platform/journal.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/unix_datagram.h"

namespace {

constexpr const char kJournalSocket[] = "/run/systemd/journal/socket";

bool g_under_journal = false;
std::string g_journal_socket;

}  // namespace

int StreamIsJournal(const char* journal_stream, int fd) {
  if (!journal_stream) return 0;
  uintmax_t device = 0, inode = 0;
  int used = 0;
  // %n is not counted in the result, so 2 means both numbers were read; "8:123x" leaves used at
  // the x and is refused.
  if (std::sscanf(journal_stream, "%" SCNuMAX ":%" SCNuMAX "%n", &device, &inode, &used) != 2 ||
      journal_stream[used] != '\0') {
    return 0;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  return static_cast<uintmax_t>(st.st_dev) == device && static_cast<uintmax_t>(st.st_ino) == inode ? 1 : 0;
}

void InitJournal() {
  if (!StreamIsJournal(std::getenv("JOURNAL_STREAM"), 1)) return;
  const char* socket = std::getenv("VELDAN_JOURNAL_SOCKET");
  SetJournal(true, socket ? socket : kJournalSocket);
}

void SetJournal(bool under_journal, const char* socket_path) {
  g_under_journal = under_journal;
  g_journal_socket = socket_path ? socket_path : "";
  SetConsoleForJournal(under_journal);
}

int UnderJournal() { return g_under_journal ? 1 : 0; }

void AppendJournalField(std::string& entry, const char* name, const std::string& value) {
  entry += name;
  if (value.find('\n') == std::string::npos) {
    entry += '=';
  } else {
    entry += '\n';
    uint64_t size = value.size();
    // Lowest byte first: a size of 258 goes out as 02 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) entry += static_cast<char>((size >> (8 * i)) & 0xff);
  }
  entry += value;
  entry += '\n';
}

int SendJournalEntry(const std::string& entry) {
  return SendUnixDatagram(g_journal_socket.c_str(), entry.data(), entry.size());
}
