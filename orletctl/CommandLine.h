// orletctl's command line: a command, its options and its arguments.
//
// Options are long ones (--json, --raw, --help; -h as well). A word that
// begins with "-" and a digit or a point is a value, not an option, so that
// `orletctl set output-volume -12.5` needs no "--".
#pragma once

#include <string>
#include <vector>

// Exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// What a command ends with: its exit status and, unless it succeeded, the
// cause in plain words for standard error.
struct CommandResult {
  int status = kExitSuccess;
  std::string error;

  static CommandResult Success() { return {}; }
  static CommandResult Failure(std::string cause) { return {kExitFailure, std::move(cause)}; }
  static CommandResult Usage(std::string cause) { return {kExitUsage, std::move(cause)}; }
};

struct Invocation {
  std::string command;  // empty for the tool's own --help and --version
  bool help = false;
  bool version = false;
  bool json = false;
  bool raw = false;
  std::vector<std::string> arguments;
};

// The known commands, in the order the help lists them.
inline const std::vector<std::string> kCommands = {"status", "get", "set", "restore", "save", "watch", "paths"};

// Reads argv[1..]. A usage error gives its CommandResult; help wins over
// every other usage error once the command is known.
CommandResult ParseCommandLine(int argc, const char* const* argv, Invocation* invocation);
