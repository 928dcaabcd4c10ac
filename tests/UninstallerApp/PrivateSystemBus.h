// A private system bus for one test: dbus-daemon with a policy of its own on
// a socket in a temporary folder, and DBUS_SYSTEM_BUS_ADDRESS pointing at it
// for as long as the object lives. A stand-in logind (logind-standin.py) can
// be started on it; its lines (the calls it received) are read in order.
#pragma once

#include <string>
#include <sys/types.h>

class PrivateSystemBus {
 public:
  PrivateSystemBus();  // throws std::runtime_error when the bus does not start
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  const std::string& folder() const { return folder_; }

  // Starts the stand-in with its CanReboot answer; returns once it owns the
  // name.
  void StartLogind(const std::string& canRebootAnswer);
  // The stand-in's next line, waiting at most `timeoutMs`; empty on timeout
  // or end of output.
  std::string NextLogindLine(int timeoutMs = 10000);

 private:
  struct Child {
    pid_t pid = -1;
    int output = -1;
    std::string buffered;
  };
  static Child Spawn(const std::string& program, const std::string& a1, const std::string& a2);
  static std::string ReadLine(Child& child, int timeoutMs);
  static void Stop(Child& child);

  std::string folder_;
  std::string oldAddress_;
  bool hadAddress_ = false;
  Child bus_;
  Child logind_;
};
