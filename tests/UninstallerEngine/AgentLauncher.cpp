// The removal script's part in the watcher tests: it runs as root inside
// the helper tool's request, while the engine is blocked in it, and follows
// the engine's watcher through the engine's standard error (a file the test
// gave it) instead of guessing how long anything takes.
//
//   agent-launcher --late ENGINE ENGINE_STDERR MARKER MARKER_INFO AGENT LIFELINE [DISPLAY]
//     Starts MARKER (the test agent program inside an ordinary test bundle
//     whose Info.plist is MARKER_INFO) and makes it become the agent AGENT
//     only once the watcher can no longer find it by its scan: when the
//     engine's own process has opened MARKER_INFO (it examined the marker,
//     by the scan, which walks the processes in ascending order and has then
//     passed it, or by its launch handler), or when the scan ended early at
//     a process that went away. Then waits until the engine's standard
//     error shows the agent found.
//   agent-launcher --wait ENGINE ENGINE_STDERR
//     Only waits until the engine's standard error shows the agent found
//     (the test started it before the engine).
//   agent-launcher --wait-window ENGINE ENGINE_STDERR ASK ANSWER
//     As --wait; once the watcher has ended, asks the agent (started with
//     the FIFOs ASK and ANSWER) to map its window and reports
//     "agent window focused" or "agent window not focused".
//
// Both then wait for the watcher thread to end. ENGINE is the path of the
// engine's program, which names the engine's process. The outcome goes to
// standard output, which the helper tool returns as the log:
//   "agent PID became the agent after byte N of the engine's standard error"
//   "agent found"
//   "watcher ended" or "watcher still runs"
// or one "no agent launch: REASON" line (among them "the scan ended early
// at a process that went away", which --wait cannot get past). Standard error stays untouched, as
// it may be the engine's.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each wait ends on its event; these only bound a wait whose event never
// comes, generously for a loaded machine.
constexpr std::chrono::seconds kPhaseLimit{60};
constexpr std::chrono::seconds kWatcherEndLimit{30};

std::optional<std::string> ProgramOf(pid_t pid) {
  std::string target(4096, '\0');
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(length));
  return target;
}

pid_t FindProcessRunning(const std::string& program) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    if (ProgramOf(static_cast<pid_t>(pid)) == program) {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  closedir(proc);
  return found;
}

// The engine's threads, without the Process Manager's own "front-process"
// thread, which follows the agent's windows after the watcher has ended.
int ThreadCount(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(folder.c_str());
  if (tasks == nullptr) return 0;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    char name[32] = {};
    const int comm = open((folder + "/" + entry->d_name + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (comm >= 0) {
      [[maybe_unused]] const ssize_t got = read(comm, name, sizeof name - 1);
      close(comm);
    }
    if (std::strcmp(name, "front-process\n") != 0) ++count;
  }
  closedir(tasks);
  return count;
}

// The engine's standard error as it grows: complete lines with the byte
// offset where each starts. Woken by inotify when the file changes.
class EngineLog {
 public:
  explicit EngineLog(const char* path) : fPath(path) {
    fNotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fNotify >= 0) inotify_add_watch(fNotify, path, IN_MODIFY);
  }
  int fd() const { return fNotify; }
  // Reads what was added since the last call; the new complete lines.
  std::vector<std::pair<size_t, std::string>> NewLines() {
    char drain[4096];
    while (read(fNotify, drain, sizeof drain) > 0) {
    }
    std::vector<std::pair<size_t, std::string>> lines;
    const int file = open(fPath, O_RDONLY | O_CLOEXEC);
    if (file < 0) return lines;
    std::string text;
    char buffer[8192];
    for (ssize_t got; (got = pread(file, buffer, sizeof buffer, static_cast<off_t>(fDone + text.size()))) > 0;)
      text.append(buffer, static_cast<size_t>(got));
    close(file);
    size_t start = 0;
    for (size_t newline; (newline = text.find('\n', start)) != std::string::npos; start = newline + 1)
      lines.emplace_back(fDone + start, text.substr(start, newline - start));
    fDone += start;
    return lines;
  }
  // Bytes of complete lines read so far.
  size_t Done() const { return fDone; }

 private:
  const char* fPath;
  int fNotify = -1;
  size_t fDone = 0;
};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool FoundAgent(const std::string& line) { return StartsWith(line, "found SecurityAgent:1 "); }
// The scan stopped at a process that ended between its two calls; it then
// waits in the event loop, as at the end of the list.
bool ScanEndedEarly(const std::string& line) { return StartsWith(line, "found SecurityAgent:0 error:-600 "); }
bool WatcherGaveUp(const std::string& line) {
  return StartsWith(line, "Uninstaller error:") && (Contains(line, " line:188 ") || Contains(line, " line:200 "));
}

int Report(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  return 0;
}

int Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the engine's standard error has a line that `stop` accepts at
// or after byte `from`; that line, or nothing at the deadline.
template <class Stop>
std::optional<std::string> WaitForLine(EngineLog& log, size_t from, Stop&& stop) {
  const Clock::time_point deadline = Clock::now() + kPhaseLimit;
  for (;;) {
    for (const auto& [offset, line] : log.NewLines())
      if (offset >= from && stop(line)) return line;
    pollfd ready{log.fd(), POLLIN, 0};
    if (poll(&ready, 1, Remaining(deadline)) <= 0) {
      for (const auto& [offset, line] : log.NewLines())
        if (offset >= from && stop(line)) return line;
      return std::nullopt;
    }
  }
}

void ReportWatcherEnd(pid_t engine) {
  // Nothing tells another process that a thread ended: look at the engine's
  // threads until only the main thread, blocked in the request, is left.
  // One look decides, so that a thread starting between two looks (the
  // front-process follower before it has named itself) cannot undo it.
  const Clock::time_point deadline = Clock::now() + kWatcherEndLimit;
  int threads = ThreadCount(engine);
  while (threads > 1 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    threads = ThreadCount(engine);
  }
  Report(threads == 1 ? "watcher ended" : "watcher still runs");
}

int Wait(pid_t engine, EngineLog& log) {
  const std::optional<std::string> line = WaitForLine(
      log, 0, [](const std::string& l) { return FoundAgent(l) || WatcherGaveUp(l) || ScanEndedEarly(l); });
  if (!line) return Report("no agent launch: the engine never found the agent");
  // The scan stops at a process that ends between its two looks at it, and
  // then waits for launches only: the running agent is not seen this time.
  if (ScanEndedEarly(*line)) return Report("no agent launch: the scan ended early at a process that went away");
  if (!FoundAgent(*line)) return Report("no agent launch: the watcher gave up: " + *line);
  Report("agent found");
  ReportWatcherEnd(engine);
  return 0;
}

// After the running agent was found and the watcher ended: asks the agent to
// map its window now, as polkit asks a desktop's agent, and reports whether
// the window got the focus while the engine is still in the request.
int WaitThenAskForTheWindow(pid_t engine, EngineLog& log, const char* ask, const char* answer) {
  Wait(engine, log);
  // Both FIFOs opened for reading and writing, which never waits for the
  // other end: an agent that is not there costs a bounded wait, not a hang.
  // The word stays in the FIFO while this end is open, until the answer.
  const int asking = open(ask, O_RDWR | O_CLOEXEC);
  if (asking < 0 || write(asking, "map\n", 4) != 4) {
    if (asking >= 0) close(asking);
    return Report("the agent did not take the word");
  }
  const int answering = open(answer, O_RDWR | O_CLOEXEC);
  char text[32] = {};
  pollfd ready{answering, POLLIN, 0};
  const bool answered = answering >= 0 && poll(&ready, 1, static_cast<int>(kPhaseLimit.count() * 1000)) > 0 &&
                        read(answering, text, sizeof text - 1) > 0;
  if (answering >= 0) close(answering);
  close(asking);
  if (!answered) return Report("the agent gave no answer");
  return Report(std::strcmp(text, "focused\n") == 0 ? "agent window focused" : "agent window not focused");
}

int Late(pid_t engine, EngineLog& log, char** args, int count) {
  const char* marker = args[0];
  const char* markerInfo = args[1];
  const char* agent = args[2];
  const char* lifeline = args[3];
  const char* display = count >= 5 ? args[4] : nullptr;

  const int opens = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
  if (opens < 0 || fanotify_mark(opens, FAN_MARK_ADD, FAN_OPEN, AT_FDCWD, markerInfo) != 0)
    return Report(std::string("no agent launch: cannot watch the marker's Info.plist: ") + std::strerror(errno));

  int toMarker[2];
  if (pipe2(toMarker, O_CLOEXEC) != 0) return Report("no agent launch: no pipe");
  const pid_t child = fork();
  if (child < 0) return Report("no agent launch: no fork");
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(toMarker[0], 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(120);
    std::vector<const char*> argv = {marker, "--marker", agent, lifeline};
    if (display != nullptr) argv.push_back(display);
    argv.push_back(nullptr);
    execv(marker, const_cast<char* const*>(argv.data()));
    _exit(121);
  }
  close(toMarker[0]);
  const int childEnd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));

  // Until the engine's process has examined the marker or its scan is over.
  const Clock::time_point deadline = Clock::now() + kPhaseLimit;
  std::string reason;
  bool go = false;
  while (!go && reason.empty()) {
    for (const auto& [offset, line] : log.NewLines()) {
      if (FoundAgent(line)) reason = "another authentication agent was found first: " + line;
      else if (WatcherGaveUp(line)) reason = "the watcher gave up: " + line;
      else if (ScanEndedEarly(line)) go = true;
    }
    if (go || !reason.empty()) break;
    pollfd ready[3] = {{opens, POLLIN, 0}, {log.fd(), POLLIN, 0}, {childEnd, POLLIN, 0}};
    if (poll(ready, childEnd >= 0 ? 3 : 2, Remaining(deadline)) <= 0) {
      reason = "the engine never examined the marker";
      break;
    }
    if ((ready[2].revents & POLLIN) != 0) reason = "the marker ended early";
    fanotify_event_metadata events[16];
    ssize_t got = read(opens, events, sizeof events);  // FAN_EVENT_NEXT counts it down
    for (fanotify_event_metadata* event = events; got > 0 && FAN_EVENT_OK(event, got);
         event = FAN_EVENT_NEXT(event, got)) {
      if (event->fd >= 0) close(event->fd);
      // Other engines' watchers (tests running beside this one) examine
      // the marker too; only this engine's counts.
      if (event->pid == engine) go = true;
    }
  }
  if (!go) return Report("no agent launch: " + reason);

  const size_t before = log.Done();
  if (write(toMarker[1], "go\n", 3) != 3) return Report("no agent launch: the marker did not take the word");
  close(toMarker[1]);
  const std::optional<std::string> line = WaitForLine(log, before, FoundAgent);
  if (!line) return Report("no agent launch: the late agent was never found");
  Report("agent " + std::to_string(child) + " became the agent after byte " + std::to_string(before) +
         " of the engine's standard error");
  ReportWatcherEnd(engine);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Report("no agent launch: usage: agent-launcher --late|--wait ENGINE ENGINE_STDERR ...");
  const pid_t engine = FindProcessRunning(argv[2]);
  if (engine <= 0) return Report(std::string("no agent launch: no process runs ") + argv[2]);
  EngineLog log(argv[3]);
  if (log.fd() < 0) return Report("no agent launch: cannot watch the engine's standard error");
  if (std::strcmp(argv[1], "--wait") == 0) return Wait(engine, log);
  if (std::strcmp(argv[1], "--wait-window") == 0 && argc == 6) return WaitThenAskForTheWindow(engine, log, argv[4], argv[5]);
  if (std::strcmp(argv[1], "--late") == 0 && argc >= 8) return Late(engine, log, argv + 4, argc - 4);
  return Report("no agent launch: unknown mode");
}
