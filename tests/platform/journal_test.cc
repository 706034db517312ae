/*
 * Checks how a descriptor is matched against a "device:inode" text, how entry fields are encoded
 * and read back, and how datagrams reach sockets named by path or abstract name.
 */
#include "platform/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/unix_datagram.h"
#include "tests/support/datagram_sink.h"
#include "tests/support/temp_dir.h"

TEST(JournalTest, StreamIsJournalComparesDeviceAndInode) {
  TempDir dir;
  int fd = open(dir.Write("stream", "").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(0, fstat(fd, &st));
  // Taken from fstat, so the matching row holds on whatever file system the directory is.
  std::string dev = std::to_string(st.st_dev), ino = std::to_string(st.st_ino);
  struct {
    std::string value;
    int fd;
    int expected;
  } rows[] = {
      {dev + ":" + ino, fd, 1},
      {dev + ":" + std::to_string(st.st_ino + 1), fd, 0},  // another file on the same device
      {std::to_string(st.st_dev + 1) + ":" + ino, fd, 0},
      {dev + ":" + ino + "x", fd, 0},  // trailing junk
      {dev, fd, 0},
      {"", fd, 0},
      {dev + ":" + ino, 1000, 0},  // not an open descriptor
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(row.expected, StreamIsJournal(row.value.c_str(), row.fd));
  }
  // A null value gives 0, like a mismatch, not an error.
  EXPECT_EQ(0, StreamIsJournal(nullptr, fd));
  close(fd);
}

TEST(JournalTest, FieldsInTheNativeForm) {
  std::string entry;
  AppendJournalField(entry, "MESSAGE", "LOGIN.");
  AppendJournalField(entry, "VELDAN_LOGIN", "");
  AppendJournalField(entry, "X", "two\nlines");
  // A value with a newline cannot use NAME=value: the name stands alone, then a 64-bit
  // little-endian length, here 3 + 1 + 5 = 9, then the bytes.
  static const char kExpected[] = "MESSAGE=LOGIN.\nVELDAN_LOGIN=\nX\n\x09\0\0\0\0\0\0\0two\nlines\n";
  // The explicit size keeps the zeros of the length from ending the string early.
  EXPECT_EQ(std::string(kExpected, sizeof kExpected - 1), entry);
  EXPECT_EQ("two\nlines", JournalField(JournalFields(entry), "X"));
}

TEST(JournalTest, DatagramsToPathAndAbstractSockets) {
  TempDir dir;
  DatagramSink file(dir.Path("sock"));
  // Abstract names leave no file and lie outside the temporary directory; the process ID keeps
  // parallel runs apart.
  std::string abstract_name = "@veldan-test-" + std::to_string(getpid());
  DatagramSink abstract(abstract_name);
  EXPECT_EQ(0, SendUnixDatagram(file.path().c_str(), "READY=1", 7));
  EXPECT_EQ(0, SendUnixDatagram(abstract_name.c_str(), "STATUS=x", 8));
  EXPECT_EQ(std::vector<std::string>{"READY=1"}, file.Take(1000));
  EXPECT_EQ(std::vector<std::string>{"STATUS=x"}, abstract.Take(1000));
  EXPECT_EQ(-1, SendUnixDatagram(dir.Path("missing").c_str(), "x", 1));
  EXPECT_EQ(-1, SendUnixDatagram("", "x", 1));
}
