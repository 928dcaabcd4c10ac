/*
 * Turns argv into an Invocation or a usage error. The first word picks the route: the tool's own
 * options and `help` are answered at once, and anything else must be in kCommands. A known
 * command's words are then read twice, first for a help request and then to sort flags from
 * arguments, before the arguments are counted. The Invocation is filled along the way, so a usage
 * error can leave it partly filled.
 */
#include "CommandLine.h"

#include <algorithm>

namespace {

// "-3" and "-.5" pass; "-x" does not, nor does a lone "-", which is too short.
bool IsValue(const std::string& word) {
  return word.size() >= 2 && word[0] == '-' && ((word[1] >= '0' && word[1] <= '9') || word[1] == '.');
}

bool IsKnownCommand(const std::string& word) {
  return std::find(kCommands.begin(), kCommands.end(), word) != kCommands.end();
}

// How many arguments each command takes, at least and at most.
void ArgumentCounts(const std::string& command, size_t* least, size_t* most) {
  *least = 0;
  *most = 0;
  if (command == "get") *most = 1;
  if (command == "set") *least = *most = 2;
}

}  // namespace

CommandResult ParseCommandLine(int argc, const char* const* argv, Invocation* invocation) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 1));
  if (words.empty()) return CommandResult::Usage("no command given");

  const std::string& first = words.front();
  if (first == "--help" || first == "-h") {
    invocation->help = true;
    return CommandResult::Success();
  }
  if (first == "--version") {
    invocation->version = true;
    return CommandResult::Success();
  }
  if (first == "help") {
    // `orletctl help [COMMAND]`
    invocation->help = true;
    if (words.size() > 2) return CommandResult::Usage("help takes at most one command");
    if (words.size() == 2) {
      if (!IsKnownCommand(words[1])) return CommandResult::Usage("unknown command '" + words[1] + "'");
      invocation->command = words[1];
    }
    return CommandResult::Success();
  }
  if (!IsKnownCommand(first)) {
    if (first.size() > 1 && first[0] == '-') return CommandResult::Usage("unknown option '" + first + "'");
    return CommandResult::Usage("unknown command '" + first + "'");
  }
  invocation->command = first;

  // Help first, so that `orletctl set --help` helps whatever else is wrong.
  for (size_t i = 1; i < words.size() && words[i] != "--"; ++i) {
    if (words[i] == "--help" || words[i] == "-h") {
      invocation->help = true;
      return CommandResult::Success();
    }
  }

  bool optionsEnded = false;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && word == "--json") {
      invocation->json = true;
    } else if (!optionsEnded && word == "--raw") {
      invocation->raw = true;
    } else if (!optionsEnded && word.size() > 1 && word[0] == '-' && !IsValue(word)) {
      return CommandResult::Usage("unknown option '" + word + "' for " + first);
    } else {
      // Values such as "-12.5", a lone "-" and whatever follows "--" land here, so `set -- --json`
      // has "--json" as an argument.
      invocation->arguments.push_back(word);
    }
  }

  size_t least = 0;
  size_t most = 0;
  ArgumentCounts(first, &least, &most);
  const size_t given = invocation->arguments.size();
  if (given < least) return CommandResult::Usage(first + ": missing arguments");
  if (given > most) {
    // The limit is also the index of the first surplus word: `get a b` has most = 1 and names
    // arguments[1], "b".
    return CommandResult::Usage(first + ": unexpected argument '" + invocation->arguments[most] + "'");
  }
  return CommandResult::Success();
}
