#include <Carbon/ProcessTable.h>

#include <Base/UniqueDIR.h>
#include <Base/UniqueFD.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace CarbonProcessTable {
namespace {

std::string ProcPath(pid_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The whole of a small /proc file; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  std::string text;
  const base::UniqueFD fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// The program a process runs; the kernel marks one whose file was removed
// since with " (deleted)", which is not part of its name.
std::optional<std::string> ReadProgram(pid_t pid) {
  const std::string link = ProcPath(pid, "exe");
  std::string target(4096, '\0');
  const ssize_t length = readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  if (target.empty() || target[0] != '/') return std::nullopt;
  return target;
}

// Start time in clock ticks since boot (field 22 of /proc/PID/stat). The
// program name in field 2 may hold spaces and parentheses, so fields are
// counted from the last ')'.
std::optional<unsigned long long> ReadStartTime(pid_t pid) {
  const std::string stat = ReadSmallFile(ProcPath(pid, "stat"));
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const char* cursor = stat.c_str() + close + 1;
  for (int field = 3; field < 22; ++field) {
    while (*cursor == ' ') ++cursor;
    while (*cursor != ' ' && *cursor != '\0') ++cursor;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long ticks = std::strtoull(cursor, &end, 10);
  if (end == cursor || errno != 0) return std::nullopt;
  return ticks;
}

// /proc/TID of a thread is reachable by name though not listed; only a
// thread-group leader is a process.
bool IsProcess(pid_t pid) {
  const std::string status = ReadSmallFile(ProcPath(pid, "status"));
  const size_t at = status.find("\nTgid:");
  if (at == std::string::npos) return false;
  return std::strtol(status.c_str() + at + 6, nullptr, 10) == pid;
}

std::optional<Entry> ReadListed(pid_t pid) {
  std::optional<std::string> program = ReadProgram(pid);
  if (!program) return std::nullopt;
  // The Process Manager knows a process by where its program lies. One whose
  // program is gone (removed, or an in-memory file) has no such place, and
  // listing it would make every scan of the processes stop at it with an
  // error for its bundle location.
  struct stat info;
  if (stat(program->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const std::optional<unsigned long long> start = ReadStartTime(pid);
  if (!start) return std::nullopt;
  // Never 0, which the pseudo serial numbers use.
  const UInt32 high = static_cast<UInt32>(*start % 0xFFFFFFFFull) + 1;
  return Entry{pid, ProcessSerialNumber{high, static_cast<UInt32>(pid)}, std::move(*program)};
}

// Every process id listed in /proc (processes only: threads are not listed),
// ascending.
std::vector<pid_t> ListedIds() {
  std::vector<pid_t> pids;
  if (const base::UniqueDIR proc{opendir("/proc")}) {
    while (const dirent* entry = readdir(proc.get())) {
      char* end = nullptr;
      const long value = std::strtol(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0' && value > 0) pids.push_back(static_cast<pid_t>(value));
    }
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace

std::optional<Entry> Read(pid_t pid) {
  if (pid <= 0 || !IsProcess(pid)) return std::nullopt;
  return ReadListed(pid);
}

std::optional<Entry> NextAfter(pid_t pid) {
  for (const pid_t candidate : ListedIds()) {
    if (candidate <= pid) continue;
    if (std::optional<Entry> entry = ReadListed(candidate)) return entry;
  }
  return std::nullopt;
}

std::vector<Entry> ReadAll() {
  const std::vector<pid_t> pids = ListedIds();
  std::vector<Entry> entries;
  entries.reserve(pids.size());
  for (const pid_t pid : pids) {
    if (std::optional<Entry> entry = ReadListed(pid)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<Entry> Find(const ProcessSerialNumber& psn) {
  if (psn.highLongOfPSN == 0 || psn.lowLongOfPSN == 0 || psn.lowLongOfPSN > 0x7FFFFFFFu) return std::nullopt;
  std::optional<Entry> entry = Read(static_cast<pid_t>(psn.lowLongOfPSN));
  if (!entry || entry->psn.highLongOfPSN != psn.highLongOfPSN) return std::nullopt;
  return entry;
}

}  // namespace CarbonProcessTable
