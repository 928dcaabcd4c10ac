// A child process for the Carbon tests: started with posix_spawn, its
// standard input and output on pipes, ended and reaped by the holder.
#pragma once

#include <Base/UniqueFD.h>

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

class TestChild {
 public:
  // Starts argv[0] (a path) with argv; extraEnvironment entries are
  // "NAME=value" added to ours. Check pid() > 0.
  explicit TestChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {});
  ~TestChild();
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;

  pid_t pid() const { return fPid; }
  // One line of the child's output without its newline; nothing at end of
  // output or when none comes within timeoutMilliseconds.
  std::optional<std::string> ReadLine(int timeoutMilliseconds = 10000);
  bool WriteLine(const std::string& line);
  // Closes the child's input, so a child that waits for its end goes, and
  // reaps it; the exit status as waitpid gives it.
  int CloseAndWait();
  void Terminate();

 private:
  pid_t fPid = -1;
  base::UniqueFD fInput;
  base::UniqueFD fOutput;
  std::string fBuffered;
};
