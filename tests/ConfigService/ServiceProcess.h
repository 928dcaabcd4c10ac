// Test support: one real ConfigService process in a private root.
//
//   OrletSim sim;                                 // the kernel it talks to
//   ServiceRoot root;                             // ORLET_ROOT and HOME for it
//   ServiceProcess service(root);                 // starts ConfigService
//   WaitFor([&] { return sim.Show(id)["levels"] == levels; });
//   EXPECT_EQ(service.Interrupt(), 0);            // SIGINT, exit status
//
// The service inherits this process's ORLETSIM_SOCKET (set by OrletSim).
// Threading: one thread uses these objects.
#pragma once

#include "TempDir.h"
#include "WaitFor.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// A private folder standing for the machine's root and the user's home.
class ServiceRoot {
 public:
  ServiceRoot();

  const std::string& Path() const { return fFolder.Path(); }
  std::string Home() const { return Path() + "/home"; }
  // The shared preferences file of the driver's application identifier.
  std::string SharedPrefsPath() const;
  // Writes a property list whose root dictionary holds `entries`, given as
  // XML elements ("<key>Input Gain</key><integer>3</integer>").
  void WriteSharedPrefs(const std::string& entries) const;
  // Makes the folders of the shared file without the file.
  std::string MakeSharedPrefsFolder() const;

 private:
  // Short enough for the sockets the tests put inside.
  orlettest::TempDir fFolder;
};

class ServiceProcess {
 public:
  explicit ServiceProcess(const ServiceRoot& root, const std::vector<std::string>& args = {});
  // Kills the service if it still runs.
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t Pid() const { return fPid; }
  // Waits for the exit: its status (the exit code, or 128 + signal), or -1
  // when it has not ended within the timeout.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Whether the service has installed its SIGINT handler.
  bool CatchesSigint() const;
  // Once the service catches SIGINT: SIGINT, then Wait; *seconds receives the time the service took to end.
  int Interrupt(std::chrono::milliseconds timeout = std::chrono::seconds(10), double* seconds = nullptr);
  bool Running();
  // Whether the service's main thread waits in its run loop (in poll()):
  // it has finished handling whatever came before.
  bool WaitingInRunLoop() const;
  // What the service wrote to standard output and standard error so far.
  std::string Output() const;

  // Readings from /proc while it runs.
  int Threads() const;
  int Descriptors() const;
  long ResidentKiB() const;
  long VoluntarySwitches() const;
  double CpuSeconds() const;

 private:
  std::string fOutputPath;
  pid_t fPid = -1;
  int fPidFd = -1;
  int fStatus = -1;
};

using orlettest::WaitFor;

// Path of the ConfigService program under test.
const char* ConfigServicePath();
