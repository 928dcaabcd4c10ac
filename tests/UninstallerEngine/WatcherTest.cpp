// The engine's watcher thread against a real stand-in for the session's
// authentication agent: a test program named `lxpolkit`, which the Process
// Manager reports at the platform's agent bundle. The engine client runs
// from a test bundle with the real helper tool; its removal script is the
// agent launcher, which runs while the engine is blocked in the request and
// follows the watcher through the engine's standard error, so the request
// lasts exactly as long as the watcher needs.
//
// An agent that starts after the watcher began is missed by the scan (which
// ends at the end of the process list) and found by the application-launched
// handler in the watcher's event loop; one already running is found by the
// scan. Bringing it forward needs a display: without one SetFrontProcess's
// error is logged, with a private Xvfb the agent's window gets the focus.
//
// Runs as root, as the other engine tests do (the helper tool repairs itself
// without polkit only for root).

#include "BundleFiles.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "TempDir.h"
#include "WaitFor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every wait below ends on its event; these only bound one that never comes.
constexpr std::chrono::milliseconds kEngineLimit = 200s;
constexpr std::chrono::milliseconds kStartLimit = 30s;

using bundlefiles::CopyProgram;
using bundlefiles::ReadFile;
using bundlefiles::WriteFile;

std::string InfoPlist(const char* executable, const char* identifier) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n") +
         "\t<key>CFBundleExecutable</key>\n\t<string>" + executable + "</string>\n" +
         "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n</dict>\n</plist>\n";
}

// A line of the engine's standard error with the offset where it starts.
struct ErrLine {
  size_t offset;
  std::string text;
};

std::vector<ErrLine> Lines(const std::string& text) {
  std::vector<ErrLine> lines;
  size_t start = 0;
  for (size_t newline; (newline = text.find('\n', start)) != std::string::npos; start = newline + 1)
    lines.push_back({start, text.substr(start, newline - start)});
  return lines;
}

bool StartsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Whether a polkit authentication agent of the desktops runs here: the
// watcher would find it before the test's own.
std::optional<std::string> RunningAgent() {
  static constexpr std::array<std::string_view, 8> kAgents = {
      "polkit-gnome-authentication-agent-1", "polkit-kde-authentication-agent-1",
      "polkit-mate-authentication-agent-1",  "polkit-efl-authentication-agent-1",
      "lxpolkit", "lxqt-policykit-agent", "xfce-polkit", "pkttyagent"};
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const fs::path program = fs::read_symlink(entry.path() / "exe", error);
    if (error) continue;
    std::string name = program.filename();
    if (name.ends_with(" (deleted)")) name.resize(name.size() - 10);
    for (const std::string_view agent : kAgents)
      if (name == agent) return program.string() + " (process " + entry.path().filename().string() + ")";
  }
  return std::nullopt;
}

// One line the engine writes at a check-point of `function`.
std::string CheckPointLine(long error, int checkPoint, const char* function) {
  char line[512];
  std::snprintf(line, sizeof line, "Uninstaller error:%ld (%lX) line:%d file:%s function:%s", error,
                static_cast<unsigned long>(error), checkPoint, ENGINE_SOURCE, function);
  return line;
}

std::string FoundLine(int found, long error) {
  char line[128];
  std::snprintf(line, sizeof line, "found SecurityAgent:%d error:%ld (0x%X)", found, error,
                static_cast<unsigned>(error));
  return line;
}

constexpr long kConnectionInvalid = -609;  // SetFrontProcess without a reachable display

// A private X server for one test, on a display it chose itself.
class PrivateXServer {
 public:
  PrivateXServer() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    fPid = fork();
    if (fPid == 0) {
      const int null = open("/dev/null", O_RDWR);
      if (null < 0 || dup2(null, 0) < 0 || dup2(ends[1], 1) < 0 || dup2(null, 2) < 0) _exit(120);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x240x24",
            static_cast<char*>(nullptr));
      _exit(121);
    }
    close(ends[1]);
    std::string number;
    char c = 0;
    while (orlettest::WaitReadable(ends[0], kStartLimit) && read(ends[0], &c, 1) == 1 && c != '\n') number += c;
    close(ends[0]);
    if (c == '\n' && !number.empty()) fDisplay = ":" + number;
  }
  ~PrivateXServer() {
    if (fPid <= 0) return;
    kill(fPid, SIGTERM);
    if (!orlettest::WaitForExit(fPid, kStartLimit)) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
    }
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  // Empty when the server did not start.
  const std::string& display() const { return fDisplay; }

 private:
  pid_t fPid = -1;
  std::string fDisplay;
};

// The top-level window marked as pid's, and the window with the input
// focus, as the X server sees them now.
struct FocusState {
  xcb_window_t owned = XCB_WINDOW_NONE;
  xcb_window_t focus = XCB_WINDOW_NONE;
  bool ownedOnTop = false;
};

FocusState FocusOf(const std::string& display, pid_t pid) {
  FocusState state;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return state;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const char name[] = "_NET_WM_PID";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
  if (atom != nullptr && tree != nullptr) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    for (int i = 0; i < count; ++i) {
      xcb_get_property_reply_t* property = xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, children[i], atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
      if (property != nullptr && xcb_get_property_value_length(property) == 4 &&
          *static_cast<const uint32_t*>(xcb_get_property_value(property)) == static_cast<uint32_t>(pid)) {
        state.owned = children[i];
        state.ownedOnTop = i == count - 1;
      }
      std::free(property);
    }
  }
  std::free(tree);
  std::free(atom);
  xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
  if (focus != nullptr) state.focus = focus->focus;
  std::free(focus);
  xcb_disconnect(connection);
  return state;
}

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the helper tool repairs itself without polkit only for root";
    if (const std::optional<std::string> agent = RunningAgent())
      GTEST_SKIP() << "an authentication agent runs already, which the watcher would find first: " << *agent;
    fFolder.emplace("orlet-watcher");
    fWork = fs::canonical(fFolder->Path());
    fs::permissions(fWork, fs::perms(0755));
    fs::create_directories(home());
    fs::create_directories(temporary());
    // The agent's bundle is looked for in the folders above the engine's
    // program, so the test bundle finds this copy.
    WriteFile(fWork / AGENT_BUNDLE_RELATIVE / "Contents/Info.plist", ReadFile(AGENT_BUNDLE_SOURCE));
    CopyProgram(TEST_AGENT, agentProgram());
    WriteFile(markerInfo(), InfoPlist("marker", "com.corvane.orlet.test.marker"));
    CopyProgram(TEST_AGENT, markerApp() / "Contents/MacOS/marker");
    // The agents live until this FIFO's only writing end, held here, closes.
    ASSERT_EQ(mkfifo(lifeline().c_str(), 0644), 0);
    fLifeline = open(lifeline().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fLifeline, 0);
  }

  void TearDown() override {
    if (fLifeline >= 0) close(fLifeline);
    // The agent runs on as no child of ours; it ends with its lifeline.
    if (fAgent > 0) {
      const int agentEnd = static_cast<int>(syscall(SYS_pidfd_open, fAgent, 0));
      if (agentEnd >= 0) {
        EXPECT_TRUE(orlettest::WaitReadable(agentEnd, kStartLimit)) << "the test agent did not end";
        close(agentEnd);
      }
      waitpid(fAgent, nullptr, WNOHANG);  // reaps it when it was started here
    }
  }

  fs::path home() const { return fWork / "home"; }
  fs::path temporary() const { return fWork / "tmp"; }
  fs::path bundle() const { return fWork / "Uninstaller.app"; }
  fs::path engineProgram() const { return bundle() / "Contents/MacOS/Uninstaller"; }
  fs::path engineErr() const { return fWork / "err"; }
  fs::path agentProgram() const { return fWork / "agent/lxpolkit"; }
  fs::path markerApp() const { return fWork / "Marker.app"; }
  fs::path markerInfo() const { return markerApp() / "Contents/Info.plist"; }
  fs::path lifeline() const { return fWork / "lifeline"; }

  // The uninstaller bundle with the real helper tool; its removal script
  // runs the agent launcher with `launcherArguments` after the mode.
  void BuildBundle(const std::string& mode, const std::string& launcherArguments) {
    WriteFile(bundle() / "Contents/Info.plist", InfoPlist("Uninstaller", "com.corvane.orlet.Uninstaller.test"));
    CopyProgram(ENGINE_CLIENT, engineProgram());
    CopyProgram(UNINSTALLER_HELPER, bundle() / "Contents/MacOS/UninstallerHelper");
    WriteFile(bundle() / "Contents/Resources/uninstall.ss",
              "#!/bin/sh\nexec '" AGENT_LAUNCHER "' " + mode + " '" + engineProgram().string() + "' '" +
                  engineErr().string() + "' " + launcherArguments + "\n",
              fs::perms(0755));
  }

  // Runs the engine from the bundle, on display (none when empty); its
  // returned log, and its standard error in fErr.
  std::string RunEngine(const std::string& display) {
    const fs::path out = fWork / "out";
    const pid_t child = fork();
    if (child == 0) {
      const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errFd = open(engineErr().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(120);
      setenv("HOME", home().c_str(), 1);
      setenv("TMPDIR", temporary().c_str(), 1);
      if (display.empty()) unsetenv("DISPLAY");
      else setenv("DISPLAY", display.c_str(), 1);
      execl(engineProgram().c_str(), engineProgram().c_str(), static_cast<char*>(nullptr));
      _exit(121);
    }
    const std::optional<int> status = orlettest::WaitForExit(child, kEngineLimit);
    if (!status) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    fErr = ReadFile(engineErr());
    const std::string text = ReadFile(out);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 && StartsWith(text, "status=0\n"))
        << "the engine did not succeed: " << text << fErr;
    return text;
  }

  // The late agent's process id and the offset of the engine's standard
  // error at which it became the agent, from the launcher's report.
  bool ReadLateReport(const std::string& log, size_t* offset) {
    const std::string text = "\n" + log;
    const size_t at = text.find("\nagent ");
    long pid = 0;
    unsigned long long before = 0;
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "\nagent %ld became the agent after byte %llu", &pid, &before) != 2)
      return false;
    fAgent = static_cast<pid_t>(pid);
    *offset = static_cast<size_t>(before);
    return true;
  }

  // Starts the agent before the engine and waits until it is ready; with
  // `arguments` (a display and the FIFOs ASK and ANSWER) it maps its window
  // only when asked.
  void StartAgent(const std::vector<std::string>& arguments = {}) {
    const std::string life = lifeline().string();
    std::vector<const char*> argv = {"lxpolkit", life.c_str()};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    fAgent = fork();
    if (fAgent == 0) {
      if (dup2(ends[1], 1) < 0) _exit(120);
      execv(agentProgram().c_str(), const_cast<char* const*>(argv.data()));
      _exit(121);
    }
    close(ends[1]);
    char ready[6] = {};
    const bool started = orlettest::WaitReadable(ends[0], kStartLimit) && read(ends[0], ready, 6) == 6;
    close(ends[0]);
    ASSERT_TRUE(started && std::memcmp(ready, "ready\n", 6) == 0) << "the test agent did not start";
  }

  // The late-agent road on display (none when empty): the first line, the
  // scan's lines for the processes present, then the one line of the agent
  // found by the launch handler with `expectedError`.
  void ExpectLateAgentFound(const std::string& display, long expectedError) {
    std::string markerArguments = "'" + markerApp().string() + "/Contents/MacOS/marker' '" + markerInfo().string() +
                                  "' '" + agentProgram().string() + "' '" + lifeline().string() + "'";
    if (!display.empty()) markerArguments += " '" + display + "'";
    BuildBundle("--late", markerArguments);
    const std::string log = "\n" + RunEngine(display);
    if (log.find("another authentication agent was found first") != std::string::npos)
      GTEST_SKIP() << "an authentication agent started beside this test: " << log;
    size_t lateFrom = 0;
    ASSERT_TRUE(ReadLateReport(log, &lateFrom)) << log << fErr;
    EXPECT_NE(log.find("\nwatcher ended\n"), std::string::npos) << "the handler did not end the event loop: " << log;

    const std::vector<ErrLine> lines = Lines(fErr);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().text, "waiting for SecurityAgent to exist") << fErr;
    std::vector<ErrLine> foundLines;
    int scanned = 0;
    for (const ErrLine& line : lines) {
      if (StartsWith(line.text, "found SecurityAgent:1 ")) foundLines.push_back(line);
      if (StartsWith(line.text, "found SecurityAgent:0 ") && line.offset < lateFrom) ++scanned;
    }
    EXPECT_GT(scanned, 0) << "no scan lines before the agent started: " << fErr;
    ASSERT_EQ(foundLines.size(), 1u) << fErr;
    EXPECT_EQ(foundLines.front().text, FoundLine(1, expectedError));
    EXPECT_GE(foundLines.front().offset, lateFrom) << "found before it was an agent: " << fErr;
    ExpectBringForwardLine(lines, foundLines.front(), expectedError);
  }

  // A failed bring-forward is logged at check-point 86 just before the
  // found line; a successful one logs nothing of the kind.
  void ExpectBringForwardLine(const std::vector<ErrLine>& lines, const ErrLine& found, long expectedError) {
    const std::string line86 = CheckPointLine(expectedError, 86, "BringProcessForwardIfItIsSecurityAgent");
    bool any86 = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].text.find(" line:86 ") == std::string::npos) continue;
      any86 = true;
      EXPECT_EQ(lines[i].text, line86);
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[i + 1].offset, found.offset) << "the check-point 86 line is not the found line's";
    }
    EXPECT_EQ(any86, expectedError != 0) << fErr;
  }

  std::optional<orlettest::TempDir> fFolder;  // made only when the test runs
  fs::path fWork;
  int fLifeline = -1;
  pid_t fAgent = -1;
  std::string fErr;  // the engine's standard error of the last run
};

// Without a display the agent is found, but cannot come to the front: the
// found line carries SetFrontProcess's error, which check-point 86 logs.
TEST_F(WatcherTest, AgentStartingLaterIsFoundByTheLaunchHandlerWithoutADisplay) {
  ExpectLateAgentFound("", kConnectionInvalid);
}

// With a display the late agent's window comes to the front: no error, and
// the window has the focus (no window manager runs on the private server).
TEST_F(WatcherTest, AgentStartingLaterIsBroughtForwardOnADisplay) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ExpectLateAgentFound(server.display(), 0);
  if (HasFatalFailure() || IsSkipped()) return;
  const FocusState state = FocusOf(server.display(), fAgent);
  ASSERT_NE(state.owned, static_cast<xcb_window_t>(XCB_WINDOW_NONE)) << "the agent's window is gone";
  EXPECT_EQ(state.focus, state.owned) << "the agent's window did not get the focus";
  EXPECT_TRUE(state.ownedOnTop) << "the agent's window was not raised";
}

// An agent that runs before the engine starts is found by the scan, which
// is then over: one found line, the last of the watcher's, and the watcher
// thread ends without an event loop.
TEST_F(WatcherTest, AgentRunningAlreadyIsFoundByTheScan) {
  StartAgent();
  BuildBundle("--wait", "");
  // A process that ends while the scan looks at it ends the scan before the
  // agent (the machine's doing, not the engine's): try again then.
  std::string log;
  for (int attempt = 0; attempt < 3; ++attempt) {
    log = "\n" + RunEngine("");
    if (log.find("the scan ended early") == std::string::npos) break;
  }
  if (log.find("the scan ended early") != std::string::npos) GTEST_SKIP() << "every scan ended early: " << log;
  EXPECT_NE(log.find("\nagent found\n"), std::string::npos) << log << fErr;
  EXPECT_NE(log.find("\nwatcher ended\n"), std::string::npos) << "the watcher went on after the scan: " << log;
  const std::vector<ErrLine> lines = Lines(fErr);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().text, "waiting for SecurityAgent to exist") << fErr;
  std::vector<ErrLine> foundLines;
  std::optional<ErrLine> lastWatcherLine;
  for (const ErrLine& line : lines) {
    if (StartsWith(line.text, "found SecurityAgent:1 ")) foundLines.push_back(line);
    if (StartsWith(line.text, "found SecurityAgent:")) lastWatcherLine = line;
  }
  ASSERT_EQ(foundLines.size(), 1u) << fErr;
  EXPECT_EQ(foundLines.front().text, FoundLine(1, kConnectionInvalid));
  EXPECT_EQ(lastWatcherLine->offset, foundLines.front().offset) << "the scan went on after the agent: " << fErr;
  ExpectBringForwardLine(lines, foundLines.front(), kConnectionInvalid);
}

// A desktop's agent runs before the uninstall and shows its dialog only
// when polkit asks, after the scan found it: made the front process then, its
// window comes to the front once it is mapped (no window manager runs on the
// private server, so it gets the focus directly).
TEST_F(WatcherTest, AgentRunningAlreadyHasTheDialogItMapsLaterBroughtForward) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  const fs::path ask = fWork / "ask";
  const fs::path answer = fWork / "answer";
  ASSERT_EQ(mkfifo(ask.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(answer.c_str(), 0600), 0);
  StartAgent({server.display(), ask.string(), answer.string()});
  BuildBundle("--wait-window", "'" + ask.string() + "' '" + answer.string() + "'");
  const std::string log = "\n" + RunEngine(server.display());
  if (log.find("the scan ended early") != std::string::npos) GTEST_SKIP() << "the scan ended early: " << log;
  EXPECT_NE(log.find("\nagent found\n"), std::string::npos) << log << fErr;
  EXPECT_NE(log.find("\nwatcher ended\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nagent window focused\n"), std::string::npos) << log << fErr;
  const std::vector<ErrLine> lines = Lines(fErr);
  int found = 0;
  for (const ErrLine& line : lines) found += StartsWith(line.text, "found SecurityAgent:1 ") ? 1 : 0;
  EXPECT_EQ(found, 1) << fErr;
  EXPECT_NE(fErr.find(FoundLine(1, 0)), std::string::npos) << "SetFrontProcess failed for the windowless agent: " << fErr;
}

}  // namespace
