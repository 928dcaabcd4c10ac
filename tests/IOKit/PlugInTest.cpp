// The USB device plug-in: exclusive access, re-enumeration, teardown and the
// references it gives back.
#include <IOKit/IOCFPlugIn.h>
#include <IOKit/usb/IOUSBLib.h>

#include <gtest/gtest.h>

#include <chrono>

#include "OrletSimFixture.h"
#include "WaitFor.h"

namespace {

// Drives IOKit's plug-in calls against a simulated kernel that each test starts as its own
// OrletSim. A test plugs in a device, takes its service reference with FirstDevice, and lets Make
// turn that reference into a Device holding the plug-in and the USB interface. Answers from the
// interface are then compared with what the simulator reports through Show. The order at the end
// matters: the USB interface is released first, then the service gets an extra retain, then the
// plug-in is destroyed, because a destroy that goes through gives one service reference away.
io_service_t FirstDevice() {
  io_iterator_t it = 0;
  if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"), &it) != KERN_SUCCESS)
    return 0;
  io_service_t s = IOIteratorNext(it);
  IOObjectRelease(it);
  return s;
}

// Two interfaces on one service. The second is queried from the first, so the tests release dev
// before they destroy plugIn. Both stay null until Make fills them, and a null dev is how a caller
// sees that Make failed.
struct Device {
  IOCFPlugInInterface** plugIn = nullptr;
  IOUSBDeviceInterface187** dev = nullptr;
};

// Creates the plug-in, then asks it for the USB device interface. Failures are recorded with
// EXPECT, which lets the helper return a value, so a caller that needs the interface checks dev
// itself. The service reference stays with the caller.
Device Make(io_service_t service) {
  Device d;
  SInt32 score = -1;
  EXPECT_EQ(IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID,
                                              &d.plugIn, &score),
            KERN_SUCCESS);
  // The query below goes through the plug-in's function table, so a null plug-in would be
  // dereferenced there.
  if (d.plugIn == nullptr) return d;
  EXPECT_EQ((*d.plugIn)->QueryInterface(d.plugIn, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID187),
                                        reinterpret_cast<LPVOID*>(&d.dev)),
            S_OK);
  return d;
}

uint64_t EntryOf(OrletSim& sim, uint32_t id) { return sim.Show(id)["registryEntryID"].get<uint64_t>(); }

TEST(PlugIn, ReEnumerationGivesANewEntryClaimedAsConfigured) {
  OrletSim sim;
  // The device starts with one driver and is set to come back with another, so the driver shown
  // later proves that the re-enumeration took effect.
  uint32_t id = sim.Plug({"--driver", "other", "--after-reenumerate", "primary"});
  // Kept because Show reports the new node's entry ID after re-enumeration, while the references
  // of the old node are still looked up under this one.
  uint64_t before = EntryOf(sim, id);
  io_service_t service = FirstDevice();
  Device d = Make(service);
  ASSERT_NE(d.dev, nullptr);
  UInt16 vendor = 0;
  EXPECT_EQ((*d.dev)->GetDeviceVendor(d.dev, &vendor), kIOReturnSuccess);
  EXPECT_EQ(vendor, 0x2F1D);
  // Re-enumeration needs an open session: the same call is refused here and taken once the open
  // below has succeeded.
  EXPECT_EQ((*d.dev)->USBDeviceReEnumerate(d.dev, 0), kIOReturnNotOpen);
  ASSERT_EQ((*d.dev)->USBDeviceOpen(d.dev), kIOReturnSuccess);
  ASSERT_EQ((*d.dev)->USBDeviceReEnumerate(d.dev, 0), kIOReturnSuccess);
  auto shown = sim.Show(id);
  EXPECT_EQ(shown["reenumerations"], 1);
  EXPECT_EQ(shown["driver"], "primary");
  EXPECT_NE(shown["registryEntryID"].get<uint64_t>(), before);
  // The old node has gone: its session says so, and teardown still counts.
  EXPECT_EQ((*d.dev)->USBDeviceClose(d.dev), kIOReturnNoDevice);
  (*d.dev)->Release(d.dev);
  // Destroying the plug-in takes one reference to the service. FirstDevice gave 1 and this retain
  // makes 2, so the destroy leaves 1 for the release at the end, although it reports
  // kIOReturnNoDevice.
  ASSERT_EQ(IOObjectRetain(service), KERN_SUCCESS);
  EXPECT_EQ(OrletSim::RefsOf(sim.Show(id), before), 2u);
  EXPECT_EQ(IODestroyPlugInInterface(d.plugIn), kIOReturnNoDevice);
  EXPECT_EQ(OrletSim::RefsOf(sim.Show(id), before), 1u);
  IOObjectRelease(service);
  // The new node is an Orlet with the Corvane driver's provider below it.
  io_iterator_t it = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("CorvaneUsbOrletUserClientDevice"), &it),
            KERN_SUCCESS);
  io_object_t provider = IOIteratorNext(it);
  EXPECT_NE(provider, 0u);
  IOObjectRelease(provider);
  IOObjectRelease(it);
  // The simulator's own id stays with the device across re-enumeration, unlike the registry entry
  // ID.
  EXPECT_EQ(sim.Show(id)["id"], id);
}

TEST(PlugIn, ExclusiveAccessWhileAnotherClientHoldsTheDevice) {
  OrletSim sim;
  uint32_t id = sim.Plug();
  io_service_t service = FirstDevice();
  Device a = Make(service);
  // Both plug-ins are made from the same service reference. Creating them does not conflict; the
  // exclusion starts with USBDeviceOpen.
  Device b = Make(service);
  ASSERT_NE(a.dev, nullptr);
  ASSERT_NE(b.dev, nullptr);
  ASSERT_EQ((*a.dev)->USBDeviceOpen(a.dev), kIOReturnSuccess);
  EXPECT_EQ((*b.dev)->USBDeviceOpen(b.dev), kIOReturnExclusiveAccess);
  EXPECT_EQ((*a.dev)->USBDeviceClose(a.dev), kIOReturnSuccess);
  // The first close gave the session up, so a second one finds nothing open.
  EXPECT_EQ((*a.dev)->USBDeviceClose(a.dev), kIOReturnNotOpen);
  EXPECT_EQ((*b.dev)->USBDeviceOpen(b.dev), kIOReturnSuccess);
  EXPECT_EQ((*b.dev)->USBDeviceClose(b.dev), kIOReturnSuccess);

  // `hold` plays another client for a while.
  sim.Command({"hold", std::to_string(id), "0.3"});
  EXPECT_EQ((*a.dev)->USBDeviceOpen(a.dev), kIOReturnExclusiveAccess);
  IOReturn r = kIOReturnExclusiveAccess;
  // Polls until the open gives any answer but exclusive access. An unexpected error therefore ends
  // the wait early and is caught by the check of r, instead of using up the five seconds.
  orlettest::WaitFor([&] { return (r = (*a.dev)->USBDeviceOpen(a.dev)) != kIOReturnExclusiveAccess; },
                     std::chrono::seconds(5));
  EXPECT_EQ(r, kIOReturnSuccess);
  // Client a is still open from the wait above and is let go without a close; the usbOpen check
  // below shows that teardown ends the session. Each round adds one reference and the destroy
  // takes one, so after two rounds the count is back at 1.
  for (Device* d : {&a, &b}) {
    (*d->dev)->Release(d->dev);
    IOObjectRetain(service);
    EXPECT_EQ(IODestroyPlugInInterface(d->plugIn), kIOReturnSuccess);
  }
  EXPECT_EQ(sim.Show(id)["usbOpen"], false);
  mach_port_urefs_t refs = 0;
  ASSERT_EQ(mach_port_get_refs(mach_task_self(), service, MACH_PORT_RIGHT_SEND, &refs), KERN_SUCCESS);
  EXPECT_EQ(refs, 1u);
  IOObjectRelease(service);
}

TEST(PlugIn, FaultsOfReEnumerationTeardownAndVanishing) {
  OrletSim sim;
  uint32_t id = sim.Plug();
  io_service_t service = FirstDevice();

  // The fault's code is what the call must return: 0xE00002D8 is kIOReturnNotReady, and further
  // down 0xE00002BC is kIOReturnError.
  sim.Fault(id, "reenumerate-fails", "0xE00002D8");
  Device d = Make(service);
  ASSERT_EQ((*d.dev)->USBDeviceOpen(d.dev), kIOReturnSuccess);
  EXPECT_EQ((*d.dev)->USBDeviceReEnumerate(d.dev, 0), kIOReturnNotReady);
  EXPECT_EQ((*d.dev)->USBDeviceClose(d.dev), kIOReturnSuccess);
  (*d.dev)->Release(d.dev);

  // A failing teardown keeps the reference the caller added.
  sim.Fault(id, "destroy-plugin-fails", "0xE00002BC");
  IOObjectRetain(service);
  EXPECT_EQ(IODestroyPlugInInterface(d.plugIn), kIOReturnError);
  mach_port_urefs_t refs = 0;
  mach_port_get_refs(mach_task_self(), service, MACH_PORT_RIGHT_SEND, &refs);
  // One reference from FirstDevice plus the retain. Had the failed destroy taken its share, this
  // would read 1 and the release below would end the name that Make needs again.
  EXPECT_EQ(refs, 2u);
  IOObjectRelease(service);

  // The node goes away right after the open; re-enumeration is still taken.
  sim.Fault(id, "clear");
  sim.Fault(id, "vanish-after-open");
  Device v = Make(service);
  ASSERT_EQ((*v.dev)->USBDeviceOpen(v.dev), kIOReturnSuccess);
  // An entry ID of 0 means that the device has no node at the moment; after the re-enumeration
  // below it is nonzero again.
  EXPECT_EQ(sim.Show(id)["registryEntryID"], 0);
  EXPECT_EQ((*v.dev)->USBDeviceReEnumerate(v.dev, 0), kIOReturnSuccess);
  EXPECT_EQ((*v.dev)->USBDeviceClose(v.dev), kIOReturnNoDevice);
  (*v.dev)->Release(v.dev);
  IOObjectRetain(service);
  EXPECT_EQ(IODestroyPlugInInterface(v.plugIn), kIOReturnNoDevice);
  EXPECT_NE(sim.Show(id)["registryEntryID"], 0);
  IOObjectRelease(service);
}

TEST(PlugIn, OnlyUSBDevicesAndKnownTypes) {
  OrletSim sim;
  sim.Plug();
  io_iterator_t it = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("CorvaneUsbOrletUserClientDevice"), &it),
            KERN_SUCCESS);
  io_object_t provider = IOIteratorNext(it);
  IOObjectRelease(it);
  IOCFPlugInInterface** p = nullptr;
  SInt32 score;
  EXPECT_EQ(IOCreatePlugInInterfaceForService(provider, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &p, &score),
            kIOReturnUnsupported);
  // A refused creation leaves the pointer null, so a caller can test it instead of the return
  // code.
  EXPECT_EQ(p, nullptr);
  io_service_t service = FirstDevice();
  // The service is the right one here, but the plug-in interface ID stands where the user client
  // type belongs, so the type is what gets refused.
  EXPECT_EQ(IOCreatePlugInInterfaceForService(service, kIOCFPlugInInterfaceID, kIOCFPlugInInterfaceID, &p, &score),
            kIOReturnUnsupported);
  ASSERT_EQ(IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &p, &score),
            KERN_SUCCESS);
  // Starts as a non-null value, so the null check after the query proves that a failed query
  // clears its output.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ((*p)->QueryInterface(p, CFUUIDGetUUIDBytes(kIOUSBDeviceUserClientTypeID), &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  IOObjectRetain(service);
  EXPECT_EQ(IODestroyPlugInInterface(p), kIOReturnSuccess);
  IOObjectRelease(service);
  IOObjectRelease(provider);
}

}  // namespace
