#include "PrivateSystemBus.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace orlettest {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kRecorder = "org.orlet.test.Recorder";

}  // namespace

PrivateSystemBus::PrivateSystemBus() {
  const std::string config = fFolder / "system.conf";
  // The stream is a temporary that closes at the end of this statement, so the whole file is on
  // disk before the daemon is started to read it.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>system</type>\n"
                           "  <listen>unix:path=" << (fFolder / "system_bus_socket") << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow user=\"*\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "    <allow send_destination=\"*\"/>\n"
                           "    <allow receive_sender=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  // With --nofork the daemon stays our direct child, so the process ID that Stop signals is its
  // own. The address goes to descriptor 1, which is the pipe.
  fBus = Spawn({"/usr/bin/dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config});
  // The daemon prints its address once it listens.
  const std::string address = ReadLine(fBus, 10000);
  if (address.empty()) {
    // A constructor that throws gets no destructor call, so the child is ended here.
    Stop(fBus);
    throw std::runtime_error("dbus-daemon did not start");
  }
  fEnv.Set("DBUS_SYSTEM_BUS_ADDRESS", address);
}

PrivateSystemBus::~PrivateSystemBus() {
  Stop(fLogind);
  Stop(fBus);
}

void PrivateSystemBus::StartLogind(const std::string& canReboot, const std::string& rebootAnswer) {
  Stop(fLogind);
  fLogind = Spawn({"/usr/bin/python3", ORLET_LOGIND_STANDIN, canReboot, rebootAnswer});
  if (ReadLine(fLogind, 20000) != "ready") throw std::runtime_error("the logind stand-in did not start");
}

void PrivateSystemBus::StopLogind() { Stop(fLogind); }

std::string PrivateSystemBus::NextLogindLine(int timeoutMs) { return ReadLine(fLogind, timeoutMs); }

std::vector<std::string> PrivateSystemBus::WaitLogindCalls(unsigned count) {
  std::vector<std::string> calls;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return {"<no bus>"};
  sd_bus_message* reply = nullptr;
  sd_bus_error error{};
  if (sd_bus_call_method(bus, kLogind, kLogindPath, kRecorder, "WaitCalls", &error, &reply, "u", count) >= 0) {
    // The string belongs to the reply, so each one is copied into the vector before the reply is
    // released.
    const char* call = nullptr;
    if (sd_bus_message_enter_container(reply, 'a', "s") > 0) {
      while (sd_bus_message_read(reply, "s", &call) > 0) calls.push_back(call);
    }
    sd_bus_message_unref(reply);
  } else {
    calls.push_back(std::string("<error ") + (error.name ? error.name : "?") + ">");
  }
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return calls;
}

bool PrivateSystemBus::ReleaseHeldAnswers(std::vector<std::string>* callers) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  bool released = sd_bus_call_method(bus, kLogind, kLogindPath, kRecorder, "Release", &error, &reply, "") >= 0;
  // The list is read only when the caller wants it; a reply that holds no array of strings then
  // turns the result to false.
  if (released && callers != nullptr) {
    callers->clear();
    released = sd_bus_message_enter_container(reply, 'a', "s") >= 0;
    const char* state = nullptr;
    while (released && sd_bus_message_read(reply, "s", &state) > 0) callers->emplace_back(state);
  }
  // After a failed call reply is still null, which sd_bus_message_unref accepts.
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return released;
}

// Runs argv[0] (a path) with argv, its standard output to a pipe we read.
PrivateSystemBus::Child PrivateSystemBus::Spawn(std::vector<std::string> argv) {
  int fds[2];
  // Close-on-exec keeps the pipe out of other children, which could otherwise hold the write end
  // open after this child has ended. The copy that dup2 makes on standard output does not have the
  // flag.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    // _exit skips the exit handlers and stdio buffers copied from the test program. A failed exec
    // shows up in the parent as end of output, so ReadLine returns an empty string.
    _exit(127);
  }
  close(fds[1]);
  Child child;
  child.pid = pid;
  child.output = fds[0];
  return child;
}

// Keeps what follows the line for the next call: after reading "CanReboot\nReboot tr" it returns
// "CanReboot" and leaves "Reboot tr" in the buffer until its newline arrives. A last line without
// a newline is not returned.
std::string PrivateSystemBus::ReadLine(Child& child, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The buffer is searched before the time is checked, so a line already read is returned even
    // with a timeout of 0.
    const size_t newline = child.buffered.find('\n');
    if (newline != std::string::npos) {
      std::string line = child.buffered.substr(0, newline);
      child.buffered.erase(0, newline + 1);
      return line;
    }
    // Worked out anew in each round from a fixed deadline, so signals and partial lines do not
    // lengthen the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (child.output < 0 || left.count() <= 0) return {};
    pollfd p{child.output, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char chunk[256];
    const ssize_t n = read(child.output, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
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
  // Back to -1 for both the process and the descriptor, which makes a second Stop do nothing.
  child = Child();
}

}  // namespace orlettest
