// Helpers shared by the driver-library tests: a private simulated kernel with
// one Orlet, a private root for the shared preferences file, and process
// facts (threads, handle references) that show leaks.
#pragma once

#include "EnvGuard.h"
#include "OrletPaths.h"
#include "OrletSimFixture.h"
#include "WaitFor.h"

#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>

namespace drivertest {

// Threads of this process right now.
inline int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// User references this process holds on a handle; 0 when the name is gone.
inline mach_port_urefs_t Refs(mach_port_t name) {
  mach_port_urefs_t refs = 0;
  if (mach_port_get_refs(mach_task_self(), name, MACH_PORT_RIGHT_SEND, &refs) != KERN_SUCCESS) return 0;
  return refs;
}

// Data-queue mappings of this process (the kernel names its memory
// "orlet-data-queue").
inline int QueueMappings() {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return -1;
  int count = 0;
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    if (std::strstr(line, "orlet-data-queue") != nullptr) ++count;
  }
  std::fclose(maps);
  return count;
}

inline bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

using orlettest::WaitFor;

// A kernel with one Orlet owned by the Corvane driver, and ORLET_ROOT/HOME
// pointed into the kernel's private directory so the shared preferences
// file of the test is its own.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fSim = std::make_unique<OrletSim>();
    fRoot = fSim->Directory() + "/root";
    ASSERT_EQ(::mkdir(fRoot.c_str(), 0755), 0);
    const std::string home = fRoot + "/home";
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    fEnv.Set("ORLET_ROOT", fRoot);
    fEnv.Set("HOME", home);
    fEnv.Unset("XDG_CONFIG_HOME");
    fDevice = fSim->Plug();
  }
  void TearDown() override { fSim.reset(); }

  OrletSim& Sim() { return *fSim; }
  uint32_t Device() const { return fDevice; }
  std::string PrefsFile() const {
    return orlettest::SharedPrefsFile(fRoot);
  }
  // The calls that reached the driver of the device, oldest first.
  nlohmann::json Calls() { return fSim->Show(fDevice)["calls"]; }
  // Waits until a listener of the device has mapped its queue, so that
  // posted entries reach it.
  bool QueueIsMapped() {
    return WaitFor([&] {
      // The kernel makes a connection's queue at open; the listener's set-up
      // is done once the queue is mapped here, its last step.
      if (QueueMappings() != 1) return false;
      const nlohmann::json shown = fSim->Show(fDevice);
      for (const auto& c : shown["connections"]) {
        if (c["queueMapped"].get<bool>()) return true;
      }
      return false;
    }) || (ADD_FAILURE() << fSim->ShowText(fDevice), false);
  }
  // Open connections of the device in the kernel.
  size_t OpenConnections() { return fSim->Show(fDevice)["connections"].size(); }

  orlettest::EnvGuard fEnv;  // restored after the kernel has gone
  std::unique_ptr<OrletSim> fSim;
  std::string fRoot;
  uint32_t fDevice = 0;
};

// A joined thread may linger in /proc for a moment after pthread_join has
// returned, so a count going back is awaited (bounded).
inline bool ThreadsBackTo(int count) {
  return WaitFor([&] { return ThreadCount() == count; });
}

// The call form this copy of the library was built with (32 or 64).
#if defined(ORLET_DRIVER_CALLS_64)
inline constexpr int kExpectedForm = 64;
#else
inline constexpr int kExpectedForm = 32;
#endif

}  // namespace drivertest
