/*
 * Reads numbers about a process from its folder in /proc, opening the files anew for each call and
 * keeping no state. StatField picks one field by position from the stat line, and CpuSeconds adds
 * two of them; NumberInStatus finds a line by name and serves both the whole process and its
 * single threads. A process may end between two reads, so failures come back as values and not as
 * exceptions.
 */
#include "ProcFacts.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orlettest {
namespace {

std::string ProcPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

int CountEntries(const std::string& folder) {
  std::error_code ec;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++count;
  }
  // An error also ends the loop, so ec is what tells a folder that could not be read (-1) from an
  // empty one (0).
  return ec ? -1 : count;
}

// The number after "name:" in a status file, or -1.
long NumberInStatus(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  const std::string prefix = name + ":";
  for (std::string line; std::getline(in, line);) {
    // The name must stand at the start of the line: a search for "voluntary_ctxt_switches" must
    // not match "nonvoluntary_ctxt_switches". strtol skips the blanks before the number and stops
    // at a unit after it.
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

}  // namespace

std::optional<std::uint64_t> StatField(pid_t pid, int number) {
  std::ifstream in(ProcPath(pid, "stat"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields 1 and 2 are the ID and the command name in parentheses; the rest
  // follow the last closing parenthesis.
  const size_t close = text.rfind(')');
  if (number < 1 || close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  if (number <= 2) {
    if (number == 1) return std::strtoull(text.c_str(), nullptr, 10);
    return std::nullopt;  // the name is not a number
  }
  // Skips the parenthesis and the blank after it. In "42 (a) b) S 1" the last parenthesis follows
  // b, so field 3 is "S" and field 4 is "1".
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int index = 3; fields >> field; ++index) {
    if (index == number) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return std::nullopt;
}

double CpuSeconds(pid_t pid) {
  const std::optional<std::uint64_t> user = StatField(pid, 14);
  const std::optional<std::uint64_t> system = StatField(pid, 15);
  if (!user || !system) return -1;
  // The fields count clock ticks: 250 ticks at 100 per second give 2.5.
  return static_cast<double>(*user + *system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long StatusNumber(pid_t pid, const char* name) { return NumberInStatus(ProcPath(pid, "status"), name); }

long ContextSwitches(pid_t pid, bool countInvoluntary) {
  std::error_code ec;
  long total = 0;
  bool any = false;
  for (auto it = std::filesystem::directory_iterator(ProcPath(pid, "task"), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string status = it->path().string() + "/status";
    const long voluntary = NumberInStatus(status, "voluntary_ctxt_switches");
    if (voluntary < 0) continue;  // the thread ended meanwhile
    any = true;
    total += voluntary;
    // A thread that ends between the two reads gives -1 here, which must not lower the total.
    if (countInvoluntary) total += std::max(0L, NumberInStatus(status, "nonvoluntary_ctxt_switches"));
  }
  return any ? total : -1;
}

int ThreadCount(pid_t pid) { return CountEntries(ProcPath(pid, "task")); }
int DescriptorCount(pid_t pid) { return CountEntries(ProcPath(pid, "fd")); }

}  // namespace orlettest
