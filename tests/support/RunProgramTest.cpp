// The program runner against real programs: what goes in and out, how an end
// is reported, and a program that never ends.
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orlettest::ProgramOptions;
using orlettest::RunProgram;

// The shell's three commands each prove one path: wc finishes only once end of file follows the
// input, printf writes the variables to standard error, and exit supplies the status.
TEST(RunProgram, InputEnvironmentAndBothOutputsReachTheirPlaces) {
  ProgramOptions options;
  options.input = std::string(1 << 20, 'x');  // more than a pipe holds
  options.environment = {"HOME=/nowhere", "RUN_PROGRAM_EXTRA=added"};
  const auto r = RunProgram(
      {"sh", "-c", "wc -c; printf '%s %s' \"$HOME\" \"$RUN_PROGRAM_EXTRA\" >&2; exit 3"}, options);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "1048576\n");
  EXPECT_EQ(r.err, "/nowhere added");
}

// The shell sends itself SIGTERM, signal 15, so its case expects 143.
TEST(RunProgram, HowTheProgramEndedIsItsStatus) {
  const struct {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"true"}, 0},
      {{"sh", "-c", "kill -TERM $$"}, 128 + 15},
      {{"/nonexistent/program"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    EXPECT_EQ(RunProgram(c.argv).status, c.status);
  }
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which by default would kill this test
// process.
TEST(RunProgram, AProgramThatLeavesItsInputUnreadDoesNotEndTheCaller) {
  ProgramOptions options;
  options.input = std::string(1 << 20, 'x');
  EXPECT_EQ(RunProgram({"true"}, options).status, 0);
}

TEST(RunProgram, AProgramBeyondItsTimeIsKilled) {
  ProgramOptions options;
  options.timeout = std::chrono::milliseconds(200);
  const auto r = RunProgram({"sleep", "30"}, options);
  EXPECT_EQ(r.status, -1);
  // A program that could not be started also gives -1, so the text tells the two apart.
  EXPECT_NE(r.err.find("did not end in time"), std::string::npos) << r.err;
}

}  // namespace
