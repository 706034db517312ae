/*
 * Reads temporary files back byte by byte through a block buffer, up to the end, a failed read or
 * a failed close; FakeLine makes a chosen file call fail.
 */
#include "platform/input_file.h"

#include <gtest/gtest.h>

#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

TEST(InputFile, ReadsBytesAcrossBlocksThenEnd) {
  FakeLine line;
  TempDir dir;
  std::string content(10000, 'x');
  // The one different byte opens the second block, so a block lost, repeated or shifted there
  // spoils the comparison.
  content[4096] = 'y';
  InputFile f;
  ASSERT_EQ(0, OpenInputFile(&f, dir.Write("f", content).c_str()));
  std::string got;
  char c;
  int r;
  while ((r = ReadInputByte(&f, &c)) == 1) got += c;
  EXPECT_EQ(0, r);
  EXPECT_EQ(content, got);
  EXPECT_EQ(0, CloseInputFile(&f));
}

TEST(InputFile, AFailedBlockReadIsAFailedByteRead) {
  FakeLine line;
  TempDir dir;
  InputFile f;
  ASSERT_EQ(0, OpenInputFile(&f, dir.Write("f", std::string(5000, 'x')).c_str()));
  // Bytes 1 to 4096 come from the first block; byte 4097 needs the second read, which fails.
  line.FailCall(Call::ReadFile, 2);
  char c;
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(1, ReadInputByte(&f, &c));
  EXPECT_EQ(-1, ReadInputByte(&f, &c));
  line.FailCall(Call::CloseFile, 1);
  EXPECT_EQ(-1, CloseInputFile(&f));
  EXPECT_EQ(-1, f.fd);
  EXPECT_EQ(-1, OpenInputFile(&f, dir.Path("missing").c_str()));
  EXPECT_EQ(-1, OpenInputFile(&f, nullptr));
}

TEST(InputFile, CloseWipesTheBytesRead) {
  FakeLine line;
  TempDir dir;
  InputFile f;
  ASSERT_EQ(0, OpenInputFile(&f, dir.Write("users", "ann,Secret\n").c_str()));
  char c;
  ASSERT_EQ(1, ReadInputByte(&f, &c));
  line.FailCall(Call::CloseFile, 1);  // also when the close fails
  EXPECT_EQ(-1, CloseInputFile(&f));
  // The whole buffer must be zero, though the caller took one byte of 11.
  EXPECT_EQ(std::string(sizeof f.buf, '\0'), std::string(f.buf, sizeof f.buf));
}
