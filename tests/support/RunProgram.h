// One way for a test to run a program to its end and look at what it said:
//
//   orlettest::ProgramOptions options;
//   options.input = text;
//   options.environment = {"LANG=C"};
//   const orlettest::ProgramResult r = orlettest::RunProgram({kPlutil, "-lint", "-"}, options);
//   EXPECT_EQ(r.status, 0) << r.err;
//
// The program (looked up in PATH when it names no folder) inherits this
// process's environment with `environment` entries ("NAME=value") put over
// it (or has those alone, when asked), reads `input` on its standard input (then end of file), and has both
// outputs collected until it ends. One that outlives the timeout is killed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orlettest {

struct ProgramOptions {
  std::string input;
  std::vector<std::string> environment;
  // False: the program gets `environment` alone, none of ours.
  bool inheritEnvironment = true;
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

struct ProgramResult {
  // Exit code, 128 + the signal that ended it, or -1 when it could not be
  // started or did not end in time (err then says which).
  int status = -1;
  std::string out;
  std::string err;
};

ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// The environment of this process with the entries of `overrides` put over
// it, as RunProgram hands it to the program.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides);

// The null-ended array that exec and spawn take, pointing into `strings`
// (which must outlive it and not change meanwhile).
std::vector<char*> ExecArray(std::vector<std::string>& strings);

}  // namespace orlettest
