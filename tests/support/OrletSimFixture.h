// Test fixture: one private simulated kernel per test.
//
//   OrletSim sim;                          // starts `orletsim serve` and waits until it listens
//   uint32_t id = sim.Plug();              // an Orlet owned by the Corvane driver
//   uint32_t other = sim.Plug({"--driver", "other", "--vendor", "0x1234"});
//   sim.Command({"set-level", std::to_string(id), "1", "-100"});
//   nlohmann::json state = sim.Show(id);   // the object `orletsim show ID` prints
//   EXPECT_EQ(state["levels"][1], -100);
//
// The constructor makes a private temporary directory, starts the kernel there
// on its own socket (with --ready-fd, so nothing sleeps), and points this
// process's ORLETSIM_SOCKET at it; it also drops any connection the IOKit
// stand-in holds, so the next IOKit call reaches this kernel. Create the
// fixture before the first IOKit call of a test. The destructor stops the
// kernel (SIGTERM, then SIGKILL after a few seconds), puts ORLETSIM_SOCKET
// back as it was and removes the directory. The kernel's event log is in
// Log().
//
// Commands are sent straight to the kernel's control interface (the same one
// the `orletsim` command uses), over one connection the fixture keeps. Command() and the helpers throw
// std::runtime_error when a command fails, so a broken setup fails the test
// loudly; Run() returns the exit status instead (2 usage, 1 failure).
//
// JSON comes from nlohmann::json (Debian package nlohmann-json3-dev).
// Threading: one thread uses a fixture.
#pragma once

#include "EnvGuard.h"
#include "TempDir.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class OrletSim {
 public:
  OrletSim();
  ~OrletSim();
  OrletSim(const OrletSim&) = delete;
  OrletSim& operator=(const OrletSim&) = delete;

  // The orletsim program these fixtures start.
  static std::string BinaryPath();

  const std::string& SocketPath() const { return fSocket; }
  const std::string& Directory() const { return fDirectory.Path(); }
  pid_t Pid() const { return fPid; }

  // Runs `orletsim ARGS...` against this kernel: the exit status, with the
  // printed text in out and err when given.
  int Run(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr);
  // As Run, but throws unless the status is 0; returns the printed text.
  std::string Command(const std::vector<std::string>& args);

  // `plug OPTIONS...`: the new device's id.
  uint32_t Plug(const std::vector<std::string>& options = {});
  void Unplug(uint32_t id);
  nlohmann::json Show(uint32_t id);
  std::string ShowText(uint32_t id);
  nlohmann::json List();
  // `fault ID NAME [ARG]`.
  void Fault(uint32_t id, const std::string& name, const std::string& arg = {});

  // The references that the process `client` (this one by default) holds on
  // the registry entry with that ID, from a Show() result; 0 when none.
  static uint32_t RefsOf(const nlohmann::json& shown, uint64_t entryID, pid_t client = 0);

  // Ends the kernel at once with a signal (for tests of a kernel that dies)
  // and reaps it; the destructor then has nothing to stop.
  void Kill(int signal);
  // True while the kernel process runs.
  bool Running();
  // What the kernel has written to its standard error so far. The kernel
  // writes an event's line right after its reply, so this first makes one
  // round trip to it: every event of a request already answered is then in.
  std::string Log() const;

 private:
  void Stop();
  // Declared first so they go last: the kernel is stopped before its
  // directory goes and the environment is restored.
  orlettest::TempDir fDirectory;
  orlettest::EnvGuard fEnvironment;
  std::string fSocket;
  pid_t fPid = -1;
  mutable int fControl = -1;  // a kept connection for commands, opened on first use
  void Sync() const;
};
