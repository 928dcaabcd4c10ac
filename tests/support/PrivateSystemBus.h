// A private system bus for one test: dbus-daemon with a policy of its own on
// a socket in a temporary folder, and DBUS_SYSTEM_BUS_ADDRESS pointing at it
// for as long as the object lives. A stand-in logind (logind-standin.py) can
// be started on it to answer the restart calls and record what it received.
//
//   orlettest::PrivateSystemBus bus;
//   bus.StartLogind("yes");
//   ... // the code under test restarts
//   EXPECT_EQ(bus.NextLogindLine(), "CanReboot");
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "EnvGuard.h"
#include "TempDir.h"

namespace orlettest {

class PrivateSystemBus {
 public:
  PrivateSystemBus();  // throws std::runtime_error when the bus does not start
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  const std::string& folder() const { return fFolder.Path(); }

  // Starts the stand-in (ending one started before): CanReboot answers
  // `canReboot` ("yes", "na", "no", "challenge"); Reboot answers at once
  // ("now"), when ReleaseHeldAnswers is called ("hold"), or with
  // AccessDenied ("deny"). Returns once it owns the name; throws
  // std::runtime_error when it does not start.
  void StartLogind(const std::string& canReboot, const std::string& rebootAnswer = "now");
  void StopLogind();
  // The stand-in prints each call it receives ("CanReboot", "Reboot true",
  // "Reboot false"): its next line, waiting at most `timeoutMs`; empty on
  // timeout or end of output.
  std::string NextLogindLine(int timeoutMs = 10000);
  // Every call the stand-in received, asked over the bus once there are at
  // least `count`; a single "<...>" entry when the bus gives no answer.
  std::vector<std::string> WaitLogindCalls(unsigned count);
  // Lets the Reboot calls that "hold" kept waiting have their answer. With
  // `callers`: for each of them, whether its caller was still on the bus
  // then ("caller connected") or not ("caller gone").
  bool ReleaseHeldAnswers(std::vector<std::string>* callers = nullptr);

 private:
  struct Child {
    pid_t pid = -1;
    int output = -1;
    std::string buffered;
  };
  static Child Spawn(std::vector<std::string> argv);
  static std::string ReadLine(Child& child, int timeoutMs);
  static void Stop(Child& child);

  // Holds the bus's socket, whose path must stay short.
  TempDir fFolder = TempDir::ForSockets("system-bus");
  EnvGuard fEnv;
  Child fBus;
  Child fLogind;
};

}  // namespace orlettest
