// The registry as the system sees it through the IOKit stand-in, against a
// real simulated kernel.
#include <IOKit/IOKitLib.h>
#include <IOKit/IOKitStandIn.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrletSimFixture.h"

namespace {

// Checks what registry lookups return and what they cost in references. Tests plug devices into a
// simulated kernel, collect objects through Matching and Drain, and read them with the property
// helpers. Each object taken from an iterator carries a reference that passes to the test,
// separate from the iterator's own. Counts are read on both sides, through Refs in this process
// and through the simulator's report, so a mismatch between the two shows up. Several tests first
// establish the opposite answer, so that a later false or zero has meaning.
std::vector<io_object_t> Drain(io_iterator_t it) {
  std::vector<io_object_t> out;
  while (io_object_t o = IOIteratorNext(it)) out.push_back(o);
  return out;
}

// Returns one reference per object found, which the caller has to release. The iterator is
// released here because the objects outlive it. The matching dictionary needs no release, since
// IOServiceGetMatchingServices consumes it.
std::vector<io_object_t> Matching(const char* cls) {
  io_iterator_t it = 0;
  EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(cls), &it), KERN_SUCCESS);
  auto out = Drain(it);
  IOObjectRelease(it);
  return out;
}

// Returns -1 when the property is absent or is not a number. A real value of -1 looks the same, so
// pass present to tell them apart; it reports whether any value exists, whatever its type.
int32_t IntProperty(io_object_t o, const char* key, bool* present = nullptr) {
  auto k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFOwned<CFTypeRef> v = IORegistryEntryCreateCFProperty(o, k, kCFAllocatorDefault, 0);
  if (present) *present = static_cast<bool>(v);
  int32_t n = -1;
  // The type is checked before the cast, because a property can hold any Core Foundation type.
  if (v && CFGetTypeID(v) == CFNumberGetTypeID()) CFNumberGetValue(static_cast<CFNumberRef>(v.get()), kCFNumberSInt32Type, &n);
  return n;
}

// A missing property and one that is not a string both give an empty string, so the tests can
// compare against "" to say that a node does not have the property.
std::string StringProperty(io_object_t o, const char* key) {
  auto k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFOwned<CFTypeRef> v = IORegistryEntryCreateCFProperty(o, k, kCFAllocatorDefault, 0);
  if (!v || CFGetTypeID(v) != CFStringGetTypeID()) return "";
  char buf[256];
  CFStringGetCString(static_cast<CFStringRef>(v.get()), buf, sizeof buf, kCFStringEncodingUTF8);
  return buf;
}

// Gives 0 for a name this process no longer holds, since the kernel call then fails instead of
// reporting a count.
uint32_t Refs(mach_port_t name) {
  mach_port_urefs_t refs = 0;
  if (mach_port_get_refs(mach_task_self(), name, MACH_PORT_RIGHT_SEND, &refs) != KERN_SUCCESS) return 0;
  return refs;
}

uint64_t EntryID(io_object_t o) {
  uint64_t id = 0;
  EXPECT_EQ(IORegistryEntryGetRegistryEntryID(o, &id), KERN_SUCCESS);
  return id;
}

TEST(Registry, DeviceNodeCarriesItsIdentity) {
  OrletSim sim;
  uint32_t id = sim.Plug({"--firmware", "0x0203", "--location", "0x14200000"});
  auto devices = Matching("IOUSBDevice");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(IntProperty(devices[0], "idVendor"), 0x2F1D);
  EXPECT_EQ(IntProperty(devices[0], "idProduct"), 0x1A37);
  EXPECT_EQ(IntProperty(devices[0], "bcdDevice"), 0x0203);
  EXPECT_EQ(IntProperty(devices[0], "locationID"), 0x14200000);
  EXPECT_EQ(EntryID(devices[0]), sim.Show(id)["registryEntryID"].get<uint64_t>());
  // Starts as true, so the false expected below must have been written by the lookup.
  bool present = true;
  IntProperty(devices[0], "noSuchKey", &present);
  EXPECT_FALSE(present);
  IOObjectRelease(devices[0]);
}

TEST(Registry, ReferenceCountsAreExactAndHeldByTheKernel) {
  OrletSim sim;
  uint32_t id = sim.Plug();
  auto devices = Matching("IOUSBDevice");
  ASSERT_EQ(devices.size(), 1u);
  io_object_t dev = devices[0];
  // Read while the name is still valid, because the simulator's count is looked up by entry ID
  // after the last release as well.
  uint64_t entry = EntryID(dev);
  EXPECT_EQ(Refs(dev), 1u);
  EXPECT_EQ(IOObjectRetain(dev), KERN_SUCCESS);
  EXPECT_EQ(Refs(dev), 2u);
  // The simulator's count must move together with the one in this process. From here the test goes
  // 2, 3 after the second match, 2 after the deallocate, then 1 and 0 after two releases.
  EXPECT_EQ(OrletSim::RefsOf(sim.Show(id), entry), 2u);
  // The same object found again gets the same name and one more reference.
  auto again = Matching("IOUSBDevice");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], dev);
  EXPECT_EQ(Refs(dev), 3u);
  // Dropping a reference through the Mach call counts the same as IOObjectRelease; the two are
  // mixed here on purpose of the count, which must fall by one for each.
  EXPECT_EQ(mach_port_deallocate(mach_task_self(), dev), KERN_SUCCESS);
  EXPECT_EQ(IOObjectRelease(dev), KERN_SUCCESS);
  EXPECT_EQ(OrletSim::RefsOf(sim.Show(id), entry), 1u);
  EXPECT_EQ(IOObjectRelease(dev), KERN_SUCCESS);
  EXPECT_EQ(OrletSim::RefsOf(sim.Show(id), entry), 0u);
  // The name is gone now: using it again is an error, not a crash.
  EXPECT_NE(IOObjectRelease(dev), KERN_SUCCESS);
  mach_port_urefs_t refs = 7;
  EXPECT_EQ(mach_port_get_refs(mach_task_self(), dev, MACH_PORT_RIGHT_SEND, &refs), KERN_INVALID_NAME);
}

TEST(Registry, DestroyDropsEveryReferenceAtOnce) {
  OrletSim sim;
  uint32_t id = sim.Plug();
  auto devices = Matching("IOUSBDevice");
  ASSERT_EQ(devices.size(), 1u);
  uint64_t entry = EntryID(devices[0]);
  IOObjectRetain(devices[0]);
  IOObjectRetain(devices[0]);
  // One reference from the match plus two retains. The single destroy below takes the count from 3
  // to 0, where a release would have left 2.
  EXPECT_EQ(OrletSim::RefsOf(sim.Show(id), entry), 3u);
  EXPECT_EQ(mach_port_destroy(mach_task_self(), devices[0]), KERN_SUCCESS);
  EXPECT_EQ(OrletSim::RefsOf(sim.Show(id), entry), 0u);
  // Nothing is left under this name, so a second destroy has no right to act on.
  EXPECT_EQ(mach_port_destroy(mach_task_self(), devices[0]), KERN_INVALID_NAME);
}

// IOObjectConformsTo answers from what came with the name, but exactly as
// the kernel would: true while this process holds a reference to the name
// (retains and releases counted, however the name was handed over again),
// and false once the last one is gone or destroyed, or the connection that
// gave the name is.
TEST(Registry, ConformanceAnswersFollowTheNamesReferences) {
  OrletSim sim;
  sim.Plug();
  auto devices = Matching("IOUSBDevice");
  ASSERT_EQ(devices.size(), 1u);
  const io_object_t dev = devices[0];
  EXPECT_TRUE(IOObjectConformsTo(dev, "IOService"));
  ASSERT_EQ(IOObjectRetain(dev), KERN_SUCCESS);              // 2
  ASSERT_EQ(Matching("IOUSBDevice"), devices);               // 3: the same name again
  ASSERT_EQ(IOObjectRelease(dev), KERN_SUCCESS);             // 2
  ASSERT_EQ(mach_port_deallocate(mach_task_self(), dev), KERN_SUCCESS);  // 1
  EXPECT_TRUE(IOObjectConformsTo(dev, "IOUSBDevice"));
  // Asked while a reference is still held, so this no comes from the class and not from a lost
  // name.
  EXPECT_FALSE(IOObjectConformsTo(dev, "IOAudioDevice"));
  ASSERT_EQ(IOObjectRelease(dev), KERN_SUCCESS);             // 0: the name is gone
  EXPECT_FALSE(IOObjectConformsTo(dev, "IOUSBDevice"));
  EXPECT_FALSE(IOObjectConformsTo(dev, "IOService"));

  // Destroyed at once, whatever its count.
  const io_object_t destroyed = Matching("IOUSBDevice").at(0);
  ASSERT_EQ(IOObjectRetain(destroyed), KERN_SUCCESS);
  ASSERT_EQ(mach_port_destroy(mach_task_self(), destroyed), KERN_SUCCESS);
  EXPECT_FALSE(IOObjectConformsTo(destroyed, "IOUSBDevice"));

  // A new connection starts its names afresh; one of the old connection
  // names nothing there.
  const io_object_t old = Matching("IOUSBDevice").at(0);
  // Must be true before the disconnect; otherwise the false afterwards would not show that the
  // disconnect caused it.
  ASSERT_TRUE(IOObjectConformsTo(old, "IOUSBDevice"));
  IOKitStandInDisconnect();
  EXPECT_FALSE(IOObjectConformsTo(old, "IOUSBDevice"));
}

TEST(Registry, MasterPortCountsItsReferences) {
  OrletSim sim;
  mach_port_t master = 0, second = 0;
  ASSERT_EQ(IOMasterPort(bootstrap_port, &master), KERN_SUCCESS);
  ASSERT_EQ(IOMasterPort(bootstrap_port, &second), KERN_SUCCESS);
  EXPECT_EQ(master, second);
  uint32_t before = Refs(master);
  // A lower bound, because the process may hold further references to the master port besides the
  // two taken here. The next checks therefore compare with the count read before, not with a fixed
  // number.
  EXPECT_GE(before, 2u);
  EXPECT_EQ(mach_port_deallocate(mach_task_self(), master), KERN_SUCCESS);
  EXPECT_EQ(Refs(master), before - 1);
  EXPECT_EQ(mach_port_deallocate(mach_task_self(), second), KERN_SUCCESS);
}

TEST(Registry, ConformanceFollowsTheClassChain) {
  OrletSim sim;
  sim.Plug();
  auto devices = Matching("IOUSBDevice");
  ASSERT_EQ(devices.size(), 1u);
  io_iterator_t children = 0;
  ASSERT_EQ(IORegistryEntryGetChildIterator(devices[0], kIOServicePlane, &children), KERN_SUCCESS);
  auto kids = Drain(children);
  IOObjectRelease(children);
  // The table below uses two children: the first has to be the audio device, the second must not
  // be one.
  ASSERT_GE(kids.size(), 2u);
  // The cases cover the object's own class, its ancestors, a class from another branch and a name
  // that does not exist. The last two must simply give false.
  struct Case {
    io_object_t object;
    const char* cls;
    bool conforms;
  } cases[] = {
      {devices[0], "IOUSBDevice", true}, {devices[0], "IOService", true},   {devices[0], "IORegistryEntry", true},
      {devices[0], "IOAudioDevice", false}, {kids[0], "IOAudioDevice", true}, {kids[0], "IOService", true},
      {kids[0], "IOUSBDevice", false},   {kids[1], "IOAudioDevice", false}, {devices[0], "NoSuchClass", false},
  };
  // The call returns an integer truth value, so it is compared with 0 before it is matched against
  // the bool.
  for (const auto& c : cases) EXPECT_EQ(IOObjectConformsTo(c.object, c.cls) != 0, c.conforms) << c.cls;
  io_name_t name;
  ASSERT_EQ(IOObjectGetClass(kids[0], name), KERN_SUCCESS);
  EXPECT_STREQ(name, "CorvaneUsbOrletAudioDevice");
  for (auto k : kids) IOObjectRelease(k);
  IOObjectRelease(devices[0]);
}

TEST(Registry, DriverTreeAnswersEveryLookupOfTheSystem) {
  OrletSim sim;
  sim.Plug();
  auto devices = Matching("IOUSBDevice");
  ASSERT_EQ(devices.size(), 1u);
  io_iterator_t it = 0;
  // Walks all levels below the device, which is needed because the role and the provider are not
  // among its direct children.
  ASSERT_EQ(IORegistryEntryCreateIterator(devices[0], kIOServicePlane, kIORegistryIterateRecursively, &it),
            KERN_SUCCESS);
  auto all = Drain(it);
  IOObjectRelease(it);
  std::string role;
  bool providerFound = false;
  for (auto o : all) {
    EXPECT_NE(o, devices[0]);  // the entry itself is not visited
    // Keeps the first role that is not empty, in the order of the walk; nodes without the property
    // give "" and leave the search open.
    if (role.empty()) role = StringProperty(o, "CorvaneDriverType");
    if (StringProperty(o, "IOClass") == "CorvaneUsbOrletUserClientDevice") providerFound = true;
    IOObjectRelease(o);
  }
  EXPECT_EQ(role, "Primary");
  EXPECT_TRUE(providerFound);
  // The role and the provider sit below the first level.
  io_iterator_t children = 0;
  ASSERT_EQ(IORegistryEntryGetChildIterator(devices[0], kIOServicePlane, &children), KERN_SUCCESS);
  // The same two lookups limited to direct children must find nothing, so a search that is not
  // recursive would miss both.
  for (auto k : Drain(children)) {
    EXPECT_EQ(StringProperty(k, "CorvaneDriverType"), "");
    EXPECT_NE(StringProperty(k, "IOClass"), "CorvaneUsbOrletUserClientDevice");
    IOObjectRelease(k);
  }
  IOObjectRelease(children);
  EXPECT_EQ(Matching("CorvaneUsbOrletUserClientDevice").size(), 1u);
  IOObjectRelease(devices[0]);
}

// Runs the recursive role lookup with two other drivers. With "other" the role is "Secondary",
// with "none" there is no role at all, and in neither case may a provider exist.
TEST(Registry, OtherDriversLeaveNoProvider) {
  struct Case {
    const char* driver;
    std::string role;
  } cases[] = {{"other", "Secondary"}, {"none", ""}};
  for (const auto& c : cases) {
    // A fresh simulator for each case, so that no device of the case before is found by the match.
    OrletSim sim;
    sim.Plug({"--driver", c.driver});
    auto devices = Matching("IOUSBDevice");
    ASSERT_EQ(devices.size(), 1u);
    io_iterator_t it = 0;
    ASSERT_EQ(IORegistryEntryCreateIterator(devices[0], kIOServicePlane, kIORegistryIterateRecursively, &it),
              KERN_SUCCESS);
    std::string role;
    for (auto o : Drain(it)) {
      if (role.empty()) role = StringProperty(o, "CorvaneDriverType");
      IOObjectRelease(o);
    }
    IOObjectRelease(it);
    EXPECT_EQ(role, c.role) << c.driver;
    // The body runs only if a provider was found, so an empty result is the pass. ADD_FAILURE does
    // not leave the loop, which lets the object be released.
    for (auto o : Matching("CorvaneUsbOrletUserClientDevice")) {
      ADD_FAILURE() << "provider present with driver " << c.driver;
      IOObjectRelease(o);
    }
    IOObjectRelease(devices[0]);
  }
}

TEST(Registry, GoneObjectHasNoPropertiesAndNoChildren) {
  OrletSim sim;
  uint32_t id = sim.Plug();
  auto devices = Matching("IOUSBDevice");
  ASSERT_EQ(devices.size(), 1u);
  // The reference from the match is still held, so the name stays valid although the object behind
  // it has gone.
  sim.Unplug(id);
  bool present = true;
  IntProperty(devices[0], "idVendor", &present);
  EXPECT_FALSE(present);
  io_iterator_t it = 0;
  // Making an iterator on a gone object still succeeds; it is merely empty. Code that walks the
  // tree sees no children, not an error.
  ASSERT_EQ(IORegistryEntryGetChildIterator(devices[0], kIOServicePlane, &it), KERN_SUCCESS);
  EXPECT_EQ(IOIteratorNext(it), 0u);
  IOObjectRelease(it);
  ASSERT_EQ(IORegistryEntryCreateIterator(devices[0], kIOServicePlane, kIORegistryIterateRecursively, &it),
            KERN_SUCCESS);
  EXPECT_EQ(IOIteratorNext(it), 0u);
  IOObjectRelease(it);
  CFOwned<CFMutableDictionaryRef> props;
  // The same holds for the properties: success with an empty dictionary.
  ASSERT_EQ(IORegistryEntryCreateCFProperties(devices[0], &props, kCFAllocatorDefault, 0), KERN_SUCCESS);
  EXPECT_EQ(CFDictionaryGetCount(props), 0);
  EXPECT_TRUE(Matching("IOUSBDevice").empty());
  // Still a counted name until released.
  EXPECT_EQ(Refs(devices[0]), 1u);
  EXPECT_EQ(IOObjectRelease(devices[0]), KERN_SUCCESS);
}

TEST(Registry, IteratorsGiveDevicesInOrderAndReset) {
  OrletSim sim;
  sim.Plug({"--location", "1"});
  // The vendor differs from the first device, yet both must be found, because the match is by
  // class alone.
  sim.Plug({"--location", "2", "--vendor", "0x1234"});
  io_iterator_t it = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"), &it), KERN_SUCCESS);
  EXPECT_TRUE(IOIteratorIsValid(it));
  auto first = Drain(it);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(IntProperty(first[0], "locationID"), 1);
  EXPECT_EQ(IntProperty(first[1], "locationID"), 2);
  IOIteratorReset(it);
  // After the reset the iterator hands the same objects out again, in the same order and under the
  // same names, with a new reference for each.
  auto second = Drain(it);
  EXPECT_EQ(second, first);
  for (auto o : first) {
    // One reference from each of the two passes, hence the two releases.
    EXPECT_EQ(Refs(o), 2u);
    IOObjectRelease(o);
    IOObjectRelease(o);
  }
  IOObjectRelease(it);
}

TEST(Registry, BadArgumentsAreErrors) {
  OrletSim sim;
  // Starts as a nonzero value, so the check for 0 shows that the failed call clears the iterator.
  io_iterator_t it = 5;
  EXPECT_NE(IOServiceGetMatchingServices(kIOMasterPortDefault, nullptr, &it), KERN_SUCCESS);
  EXPECT_EQ(it, 0u);
  // A number that was never handed out as a name. Each kind of call has to refuse it in its own
  // way: an error code, a zero object or false.
  EXPECT_NE(IORegistryEntryGetChildIterator(0x12345678, kIOServicePlane, &it), KERN_SUCCESS);
  EXPECT_NE(IORegistryEntryGetChildIterator(0x12345678, "IODeviceTree", &it), KERN_SUCCESS);
  EXPECT_EQ(IOIteratorNext(0x12345678), 0u);
  EXPECT_FALSE(IOObjectConformsTo(0x12345678, "IOService"));
  EXPECT_EQ(IOObjectRetain(0), KERN_INVALID_ARGUMENT);
}

}  // namespace
