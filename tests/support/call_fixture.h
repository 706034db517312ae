// A whole run over the fake line: a temporary directory with a user list and a log of every
// event, one line per event holding its letter and text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_line.h"
#include "tests/support/temp_dir.h"

class CallFixture : public ::testing::Test {
 protected:
  CallFixture() { Configure(); }
  // Settings of the run: call again after installing a fresh FakeLine.
  void Configure();
  // The log's events as "B:VELDAN STARTED.|R:RING.|...".
  std::string Events() const;
  // The log's letters only: "BRLPE".
  std::string Letters() const;

  FakeLine line;
  TempDir dir;
};

// The rings a console showed before the answer ("RING" lines before "VELDAN:AnswerThePhone!").
int RingsBeforeAnswer(const std::string& console);
