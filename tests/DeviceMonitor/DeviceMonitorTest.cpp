// The USB arrival monitor against a private simulated kernel and a real run
// loop.
#include "CorvaneShDrOrletUsbDeviceEntry.h"
#include "CorvaneUsbDeviceMonitor.h"
#include "OrletSimFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

mach_port_urefs_t Refs(mach_port_t name) {
  mach_port_urefs_t refs = 0;
  if (mach_port_get_refs(mach_task_self(), name, MACH_PORT_RIGHT_SEND, &refs) != KERN_SUCCESS) return 0;
  return refs;
}

// Records every report: the handle, the references held on it during the
// call, and the device's location (which names the simulated device).
class RecordingObserver : public PDeviceObserver {
 public:
  struct Report {
    io_object_t object;
    mach_port_urefs_t refsDuringCall;
    UInt32 location;
  };
  void DeviceAdded(CorvaneShDrOrletUsbDeviceEntry* entry) override {
    UInt32 location = 0;
    EXPECT_TRUE(entry->GetLocationId(&location));
    fReports.push_back({entry->GetRegistryEntry(), Refs(entry->GetRegistryEntry()), location});
    if (fOnReport) fOnReport();
  }
  std::vector<Report> fReports;
  std::function<void()> fOnReport;
};

// Runs the current thread's run loop until the observer has `count` reports
// or the time is up.
void RunUntil(RecordingObserver& observer, size_t count, CFTimeInterval seconds) {
  observer.fOnReport = [&] {
    if (observer.fReports.size() >= count) CFRunLoopStop(CFRunLoopGetCurrent());
  };
  if (observer.fReports.size() < count) CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false);
  observer.fOnReport = nullptr;
}

std::string Hex(UInt32 v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

}  // namespace

class DeviceMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { fSim = std::make_unique<OrletSim>(); }
  uint32_t PlugAt(UInt32 location, std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--location", Hex(location)});
    return fSim->Plug(options);
  }
  std::unique_ptr<OrletSim> fSim;
  RecordingObserver fObserver;
};

TEST_F(DeviceMonitorTest, ReportsPresentCorvaneDevicesInsideStartInIteratorOrder) {
  PlugAt(0x100);
  PlugAt(0x200, {"--vendor", "0x1234"});                  // another vendor: never reported
  PlugAt(0x300, {"--product", "0x0001", "--driver", "none"});  // Corvane, other product: reported
  CorvaneUsbDeviceMonitor monitor(&fObserver);
  ASSERT_TRUE(monitor.Start());
  ASSERT_EQ(fObserver.fReports.size(), 2u);
  EXPECT_EQ(fObserver.fReports[0].location, 0x100u);
  EXPECT_EQ(fObserver.fReports[1].location, 0x300u);
  EXPECT_NE(fObserver.fReports[0].object, fObserver.fReports[1].object);
  EXPECT_EQ(monitor.GetErrorDescription(), nullptr);
}

TEST_F(DeviceMonitorTest, EntryAndItsObjectAreReleasedExactlyOnceAfterTheObserverReturns) {
  const uint32_t id = PlugAt(0x100);
  const uint64_t entryID = fSim->Show(id)["registryEntryID"];
  CorvaneUsbDeviceMonitor monitor(&fObserver);
  ASSERT_TRUE(monitor.Start());
  ASSERT_EQ(fObserver.fReports.size(), 1u);
  EXPECT_EQ(fObserver.fReports[0].refsDuringCall, 1u);
  EXPECT_EQ(Refs(fObserver.fReports[0].object), 0u);
  EXPECT_EQ(OrletSim::RefsOf(fSim->Show(id), entryID), 0u);
}

TEST_F(DeviceMonitorTest, ArrivalWhileRunningComesThroughTheRunLoop) {
  CorvaneUsbDeviceMonitor monitor(&fObserver);
  ASSERT_TRUE(monitor.Start());
  EXPECT_TRUE(fObserver.fReports.empty());
  const uint32_t id = PlugAt(0x400);
  EXPECT_TRUE(fObserver.fReports.empty());  // nothing before the run loop runs
  RunUntil(fObserver, 1, 5.0);
  ASSERT_EQ(fObserver.fReports.size(), 1u);
  EXPECT_EQ(fObserver.fReports[0].location, 0x400u);
  EXPECT_EQ(OrletSim::RefsOf(fSim->Show(id), fSim->Show(id)["registryEntryID"]), 0u);

  // Another vendor arriving is not reported, the next Orlet is.
  PlugAt(0x500, {"--vendor", "0x05AC"});
  PlugAt(0x600);
  RunUntil(fObserver, 2, 5.0);
  ASSERT_EQ(fObserver.fReports.size(), 2u);
  EXPECT_EQ(fObserver.fReports[1].location, 0x600u);
}

TEST_F(DeviceMonitorTest, StartTwiceRegistersNothingTwice) {
  PlugAt(0x100);
  CorvaneUsbDeviceMonitor monitor(&fObserver);
  ASSERT_TRUE(monitor.Start());
  EXPECT_FALSE(monitor.Start());
  EXPECT_TRUE(monitor.IsRunning());
  EXPECT_EQ(fObserver.fReports.size(), 1u);
  PlugAt(0x200);
  RunUntil(fObserver, 3, 0.5);  // would see a doubled report
  EXPECT_EQ(fObserver.fReports.size(), 2u);
}

TEST_F(DeviceMonitorTest, StopEndsReportsAndAStoppedMonitorStartsAgain) {
  CorvaneUsbDeviceMonitor monitor(&fObserver);
  monitor.Stop();  // stopped: nothing happens
  ASSERT_TRUE(monitor.Start());
  monitor.Stop();
  EXPECT_FALSE(monitor.IsRunning());
  monitor.Stop();
  PlugAt(0x100);
  // The run loop has no source left, so it returns at once.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.3, false), kCFRunLoopRunFinished);
  EXPECT_TRUE(fObserver.fReports.empty());

  ASSERT_TRUE(monitor.Start());  // a new port and iterator: the device is present now
  ASSERT_EQ(fObserver.fReports.size(), 1u);
  EXPECT_EQ(fObserver.fReports[0].location, 0x100u);
}

TEST_F(DeviceMonitorTest, DestroyingARunningMonitorRemovesItsSource) {
  {
    CorvaneUsbDeviceMonitor monitor(&fObserver);
    ASSERT_TRUE(monitor.Start());
  }
  PlugAt(0x100);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.3, false), kCFRunLoopRunFinished);
  EXPECT_TRUE(fObserver.fReports.empty());
}

TEST(DeviceMonitorWithoutKernel, StartFailsWithTheMasterPortText) {
  std::unique_ptr<OrletSim> sim = std::make_unique<OrletSim>();
  sim->Kill(SIGKILL);
  RecordingObserver observer;
  CorvaneUsbDeviceMonitor monitor(&observer);
  EXPECT_FALSE(monitor.Start());
  EXPECT_FALSE(monitor.IsRunning());
  ASSERT_NE(monitor.GetErrorDescription(), nullptr);
  EXPECT_STREQ(monitor.GetErrorDescription(), "Failed to get master port\n");
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false), kCFRunLoopRunFinished);
}
