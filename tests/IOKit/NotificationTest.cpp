// First-match notifications delivered through a real run loop.
#include <IOKit/IOKitLib.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "OrletSimFixture.h"

namespace {

// Shared by a test and its callback without a lock, because the callback runs inside the run loop
// on the test's own thread.
struct Seen {
  std::vector<uint64_t> entries;
  int calls = 0;
  bool stopAfter = true;
};

// Serves both as the notification callback and as a direct call that empties the first iterator.
// Reading until IOIteratorNext gives 0 is what arms the notification for the next event, so
// leaving the loop early would silence later ones.
void Drain(void* refcon, io_iterator_t it) {
  auto* seen = static_cast<Seen*>(refcon);
  // Direct calls count too, so the totals checked below include the one that armed the
  // notification.
  ++seen->calls;
  while (io_object_t o = IOIteratorNext(it)) {
    uint64_t id = 0;
    IORegistryEntryGetRegistryEntryID(o, &id);
    seen->entries.push_back(id);
    // Each object taken from the iterator is the caller's to release; its ID is read first and
    // remains valid as a plain number.
    IOObjectRelease(o);
  }
  // Ends the run in RunUntilStopped. Tests switch it off around direct calls, where no run loop is
  // running.
  if (seen->stopAfter) CFRunLoopStop(CFRunLoopGetCurrent());
}

// Runs the current run loop until the callback stops it, a few seconds at most.
bool RunUntilStopped() { return CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10.0, false) == kCFRunLoopRunStopped; }

TEST(Notification, PresentDevicesComeFromTheIteratorThenArrivalsThroughTheRunLoop) {
  OrletSim sim;
  // Plugged before the notification is added, so it must appear in the iterator and not through
  // the callback.
  uint32_t a = sim.Plug();
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  ASSERT_NE(port, nullptr);
  // The source has to be in this thread's run loop and in the mode that is run later, or no
  // callback would come.
  CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
  Seen seen;
  io_iterator_t it = 0;
  ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, IOServiceMatching("IOUSBDevice"),
                                             Drain, &seen, &it),
            KERN_SUCCESS);
  // The device already present is in the iterator; draining it arms the notification.
  seen.stopAfter = false;
  Drain(&seen, it);
  seen.stopAfter = true;
  ASSERT_EQ(seen.entries.size(), 1u);
  EXPECT_EQ(seen.entries[0], sim.Show(a)["registryEntryID"].get<uint64_t>());

  // The matching names only the class, so a device of another vendor has to be reported as well.
  uint32_t b = sim.Plug({"--vendor", "0x1234"});
  ASSERT_TRUE(RunUntilStopped());
  ASSERT_EQ(seen.entries.size(), 2u);
  EXPECT_EQ(seen.entries[1], sim.Show(b)["registryEntryID"].get<uint64_t>());
  // One direct call and one from the run loop: a single arrival gives a single callback.
  EXPECT_EQ(seen.calls, 2);

  IONotificationPortDestroy(port);
  // The iterator is the test's own reference and is still valid after its port has been destroyed.
  EXPECT_EQ(IOObjectRelease(it), KERN_SUCCESS);
}

TEST(Notification, NotArmedUntilTheIteratorIsDrained) {
  OrletSim sim;
  sim.Plug();
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  ASSERT_NE(port, nullptr);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
  Seen seen;
  io_iterator_t it = 0;
  ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, IOServiceMatching("IOUSBDevice"),
                                             Drain, &seen, &it),
            KERN_SUCCESS);
  // Arrives between adding the notification and draining the iterator, the gap in which an arrival
  // could be lost.
  sim.Plug();
  // Not drained yet: no callback arrives.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.2, true), kCFRunLoopRunTimedOut);
  EXPECT_EQ(seen.calls, 0);
  // Draining now yields both devices, the later one included.
  seen.stopAfter = false;
  Drain(&seen, it);
  EXPECT_EQ(seen.entries.size(), 2u);
  seen.stopAfter = true;
  sim.Plug();
  ASSERT_TRUE(RunUntilStopped());
  // The two drained by hand and the one just plugged; neither of the first two is reported again.
  EXPECT_EQ(seen.entries.size(), 3u);
  IONotificationPortDestroy(port);
  IOObjectRelease(it);
}

TEST(Notification, DestroyedPortRemovesItsSourceAndDeliversNothing) {
  OrletSim sim;
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  ASSERT_NE(port, nullptr);
  // The source belongs to the port, so it is not released here and goes away with
  // IONotificationPortDestroy.
  CFRunLoopSourceRef source = IONotificationPortGetRunLoopSource(port);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  Seen seen;
  io_iterator_t it = 0;
  ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, IOServiceMatching("IOUSBDevice"),
                                             Drain, &seen, &it),
            KERN_SUCCESS);
  seen.stopAfter = false;
  // Arms the notification, so that the silence after the plug below is due to the destroyed port
  // alone.
  Drain(&seen, it);
  IONotificationPortDestroy(port);
  sim.Plug();
  // With its only source gone the run loop has nothing to run.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.2, false), kCFRunLoopRunFinished);
  // Only the direct call above.
  EXPECT_EQ(seen.calls, 1);
  IOObjectRelease(it);
}

TEST(Notification, TerminationIsReportedToo) {
  OrletSim sim;
  uint32_t id = sim.Plug();
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  ASSERT_NE(port, nullptr);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
  Seen seen;
  io_iterator_t it = 0;
  ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOTerminatedNotification, IOServiceMatching("IOUSBDevice"),
                                             Drain, &seen, &it),
            KERN_SUCCESS);
  // Asked for while the device is still plugged in, to compare with what the callback reads after
  // the unplug.
  uint64_t entry = sim.Show(id)["registryEntryID"].get<uint64_t>();
  seen.stopAfter = false;
  Drain(&seen, it);
  // Nothing has been terminated yet, so the iterator is empty, but it still had to be drained to
  // arm the notification.
  EXPECT_TRUE(seen.entries.empty());
  seen.stopAfter = true;
  sim.Unplug(id);
  ASSERT_TRUE(RunUntilStopped());
  ASSERT_EQ(seen.entries.size(), 1u);
  // The ID can still be read from the object of a device that has gone, which lets a client tell
  // which one it lost.
  EXPECT_EQ(seen.entries[0], entry);
  IONotificationPortDestroy(port);
  IOObjectRelease(it);
}

}  // namespace
