// The kernel's event log and the order in which it tells a plug to its
// watchers and to the one who plugged.
#include <IOKit/IOKitLib.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "OrletSimFixture.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines after the kernel's "listening on" line, which names a private path.
std::vector<std::string> EventLines(const OrletSim& sim) {
  std::string log = sim.Log();
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n') << "a line was cut: " << log;
  auto lines = Lines(log);
  if (!lines.empty() && lines[0].rfind("orletsim: listening on ", 0) == 0) lines.erase(lines.begin());
  return lines;
}

io_connect_t OpenProvider() {
  io_iterator_t it = 0;
  if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("CorvaneUsbOrletUserClientDevice"), &it) !=
      KERN_SUCCESS)
    return 0;
  io_service_t s = IOIteratorNext(it);
  IOObjectRelease(it);
  io_connect_t c = 0;
  EXPECT_EQ(IOServiceOpen(s, mach_task_self(), 0, &c), KERN_SUCCESS);
  IOObjectRelease(s);
  return c;
}

// Every event of an answered request is in the log, whole, in order, and with
// its exact text, including the scalars of method calls in both forms.
TEST(EventLog, EventsOfAnsweredRequestsAreThereInOrderWithTheirText) {
  OrletSim sim;
  uint32_t id = sim.Plug({"--location", "0x14200000"});
  ASSERT_EQ(id, 1u);
  const std::string node = [&] {
    std::ostringstream hex;
    hex << std::hex << sim.Show(id)["registryEntryID"].get<uint64_t>();
    return hex.str();
  }();
  io_connect_t c = OpenProvider();
  ASSERT_NE(c, 0u);
  uint64_t in[3] = {1002, 0xFFFFFFFFFFFFFF38ull, 0};
  EXPECT_EQ(IOConnectCallScalarMethod(c, 3, in, 2, nullptr, nullptr), KERN_SUCCESS);
  uint64_t out = 0;
  uint32_t outCount = 1;
  uint64_t prop = 0x0123456789ABCDEFull;  // no such property: refused, and logged as it came
  EXPECT_EQ(IOConnectCallScalarMethod(c, 2, &prop, 1, &out, &outCount), kIOReturnBadArgument);
  EXPECT_EQ(IOConnectCallScalarMethod(c, 0, nullptr, 0, nullptr, nullptr), KERN_SUCCESS);
  EXPECT_EQ(IOConnectMethodScalarIScalarO(c, 3, 2, 0, 1003, -1), KERN_SUCCESS);

  // Read at once, with no waiting: the lines are there once the calls have returned.
  const std::vector<std::string> expected = {
      "orletsim: device 1: plugged (vendor 0x2F1D product 0x1A37 firmware 0x0112 location 0x14200000)",
      "orletsim: device 1: Corvane driver attached (node 0x" + node + ")",
      "orletsim: device 1: connection opened (client " + std::to_string(::getpid()) + ")",
      "orletsim: device 1: level 0 set to -200",
      "orletsim: device 1: method 3 called (64-bit form, scalars: 0x00000000000003EA 0xFFFFFFFFFFFFFF38, "
      "structure 0 bytes) -> 0x00000000",
      "orletsim: device 1: method 2 called (64-bit form, scalars: 0x0123456789ABCDEF, structure 0 bytes) -> "
      "0xE00002C2",
      "orletsim: device 1: method 0 called (64-bit form, scalars: none, structure 0 bytes) -> 0x00000000",
      "orletsim: device 1: level 1 set to -1",
      "orletsim: device 1: method 3 called (32-bit form, scalars: 0x00000000000003EB 0x00000000FFFFFFFF, "
      "structure 0 bytes) -> 0x00000000",
  };
  EXPECT_EQ(EventLines(sim), expected);
  EXPECT_EQ(IOServiceClose(c), KERN_SUCCESS);
}

void Count(void* refcon, io_iterator_t it) {
  ++*static_cast<int*>(refcon);
  while (io_object_t o = IOIteratorNext(it)) IOObjectRelease(o);
}

// A watcher is told of the arrival before the plug command is answered: the
// wake-up is already waiting when the command returns, and its run loop
// handles it without waiting at all.
TEST(EventLog, WatchersAreToldBeforeThePlugIsAnswered) {
  OrletSim sim;
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  ASSERT_NE(port, nullptr);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
  int calls = 0;
  io_iterator_t it = 0;
  ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, IOServiceMatching("IOUSBDevice"),
                                             Count, &calls, &it),
            KERN_SUCCESS);
  Count(&calls, it);  // arms it
  for (int round = 1; round <= 3; ++round) {
    sim.Plug();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.0, true), kCFRunLoopRunHandledSource) << round;
    EXPECT_EQ(calls, 1 + round);
  }
  IONotificationPortDestroy(port);
  EXPECT_EQ(IOObjectRelease(it), KERN_SUCCESS);
}

}  // namespace
