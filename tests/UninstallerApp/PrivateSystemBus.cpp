#include "PrivateSystemBus.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

PrivateSystemBus::PrivateSystemBus() {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/uninstaller-bus-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  const std::string config = folder_ + "/system.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>system</type>\n"
                           "  <listen>unix:path=" << folder_ << "/system_bus_socket</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow user=\"*\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "    <allow send_destination=\"*\"/>\n"
                           "    <allow receive_sender=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  bus_ = Spawn("/usr/bin/dbus-daemon", "--nofork", "--print-address=1 --config-file=" + config);
  // The daemon prints its address once it listens.
  const std::string address = ReadLine(bus_, 10000);
  if (address.empty()) throw std::runtime_error("dbus-daemon did not start");
  // Copied before setenv, which may invalidate the pointer; the flag tells an unset variable from
  // an empty one.
  if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    hadAddress_ = true;
    oldAddress_ = old;
  }
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
}

PrivateSystemBus::~PrivateSystemBus() {
  // The client goes before its bus. Without StartLogind the child still has pid and output -1, and
  // Stop does nothing.
  Stop(logind_);
  Stop(bus_);
  if (hadAddress_) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", oldAddress_.c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void PrivateSystemBus::StartLogind(const std::string& canRebootAnswer) {
  logind_ = Spawn("/usr/bin/python3", UNINSTALLER_LOGIND_STANDIN, canRebootAnswer);
  if (ReadLine(logind_, 20000) != "ready") throw std::runtime_error("the logind stand-in did not start");
}

std::string PrivateSystemBus::NextLogindLine(int timeoutMs) { return ReadLine(logind_, timeoutMs); }

// Runs program with one or two arguments (a second argument holding spaces
// is split there), its standard output to a pipe we read.
PrivateSystemBus::Child PrivateSystemBus::Spawn(const std::string& program, const std::string& a1,
                                                const std::string& a2) {
  std::vector<std::string> args = {program, a1};
  size_t start = 0;
  // "--print-address=1 --config-file=F" gives two arguments; an empty a2 still gives one, empty,
  // argument.
  while (start <= a2.size()) {
    const size_t space = a2.find(' ', start);
    args.push_back(a2.substr(start, space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  int fds[2];
  // Close-on-exec keeps both ends out of later children; the copy dup2 makes on standard output
  // loses the flag and survives execv.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // A failed execv ends here without running the parent's exit handlers; the reader sees the end
    // of output.
    _exit(127);
  }
  // While the parent held the write end, read would never report the end of output.
  close(fds[1]);
  Child child;
  child.pid = pid;
  child.output = fds[0];
  return child;
}

std::string PrivateSystemBus::ReadLine(Child& child, int timeoutMs) {
  // Fixed once, so output arriving in pieces cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // One read may bring several lines: after "a\nb\n" this call returns "a" and the next returns
    // "b" without polling.
    const size_t newline = child.buffered.find('\n');
    if (newline != std::string::npos) {
      std::string line = child.buffered.substr(0, newline);
      child.buffered.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (child.output < 0 || left.count() <= 0) return {};
    pollfd p{child.output, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char chunk[256];
    const ssize_t n = read(child.output, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // An unfinished last line stays in the buffer and is not returned.
    if (n <= 0) return {};
    child.buffered.append(chunk, static_cast<size_t>(n));
  }
}

void PrivateSystemBus::Stop(Child& child) {
  if (child.pid > 0) {
    kill(child.pid, SIGTERM);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (child.output >= 0) close(child.output);
  // Resetting pid and output makes a second Stop harmless.
  child = Child();
}
