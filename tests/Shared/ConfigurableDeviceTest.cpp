// Configuration messages to the driver's configuration side of a device.
#include "CorvaneUsbOrletConfigurableDevice.h"
#include "DriverTestSupport.h"

using namespace drivertest;

namespace {

// Returns null when the port cannot be had or no USB device matches, so callers assert the result
// before they use it.
std::shared_ptr<CorvaneShDrOrletUsbDeviceEntry> FirstUsbDevice() {
  mach_port_t master = 0;
  if (IOMasterPort(bootstrap_port, &master) != KERN_SUCCESS) return nullptr;
  io_iterator_t it = 0;
  io_service_t device = 0;
  // IOServiceGetMatchingServices consumes the reference to the matching dictionary, so it is not
  // released here, whatever the result.
  if (IOServiceGetMatchingServices(master, IOServiceMatching("IOUSBDevice"), &it) == KERN_SUCCESS) {
    // The iterator hands over a reference to the device. It is not released here but passed on to
    // the entry, which gives it up when it is destroyed.
    device = IOIteratorNext(it);
    IOObjectRelease(it);
  }
  mach_port_deallocate(mach_task_self(), master);
  if (device == 0) return nullptr;
  return std::make_shared<CorvaneShDrOrletUsbDeviceEntry>(device);
}

}  // namespace

using ConfigurableDeviceTest = SimTest;

TEST(ConfigurationMessage, BaseMessageHoldsOnlyTheId) {
  CFOwned<CFMutableDictionaryRef> message = CorvaneUsbOrletConfigurableDevice::CreateBaseMessage(7);
  ASSERT_TRUE(message);
  // A count of one, together with the key looked up next, proves that nothing but the id is in the
  // message.
  EXPECT_EQ(CFDictionaryGetCount(message), 1);
  CFTypeRef id = CFDictionaryGetValue(message, CFSTR("MessageId"));
  ASSERT_NE(id, nullptr);
  ASSERT_EQ(CFGetTypeID(id), CFNumberGetTypeID());
  SInt32 value = 0;
  EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(id), kCFNumberSInt32Type, &value));
  EXPECT_EQ(value, 7);
}

TEST_F(ConfigurableDeviceTest, FindsTheProviderBelowTheDeviceOnceAndDeliversWholeMessages) {
  auto entry = FirstUsbDevice();
  ASSERT_TRUE(entry);
  CorvaneUsbOrletConfigurableDevice device(entry);
  // The provider sits below the device's interface, not among its children.
  {
    // A direct search returns a reference that the caller must release, as done at the end of this
    // block.
    const io_registry_entry_t found = device.FindConfigurationDriver();
    ASSERT_NE(found, 0u);
    EXPECT_TRUE(IOObjectConformsTo(found, "CorvaneUsbOrletUserClientDevice"));
    io_iterator_t children = 0;
    ASSERT_EQ(IORegistryEntryGetChildIterator(entry->GetRegistryEntry(), kIOServicePlane, &children), KERN_SUCCESS);
    // The child iterator covers one level only, so the loop shows that the provider lies deeper
    // and that looking through direct children would miss it.
    while (io_object_t child = IOIteratorNext(children)) {
      EXPECT_FALSE(IOObjectConformsTo(child, "CorvaneUsbOrletUserClientDevice"));
      IOObjectRelease(child);
    }
    IOObjectRelease(children);
    IOObjectRelease(found);
  }
  // The search above did not store its result; the entry is kept only once a message is sent.
  EXPECT_EQ(device.GetConfigurationDriverRegistryEntry(), 0u);

  CFOwned<CFMutableDictionaryRef> message = CorvaneUsbOrletConfigurableDevice::CreateBaseMessage(7);
  CFDictionarySetValue(message, CFSTR("Extra"), CFSTR("yes"));
  ASSERT_TRUE(device.SendMessage(message));
  const io_registry_entry_t kept = device.GetConfigurationDriverRegistryEntry();
  ASSERT_NE(kept, 0u);
  // Taken after the first message, so the comparison below shows whether the second one added a
  // reference.
  const mach_port_urefs_t refs = Refs(kept);
  ASSERT_TRUE(device.SendMessage(CorvaneUsbOrletConfigurableDevice::CreateBaseMessage(8).get()));
  EXPECT_EQ(device.GetConfigurationDriverRegistryEntry(), kept);
  EXPECT_EQ(Refs(kept), refs);  // no second search, no second reference

  // Two messages in the order sent, the extra key included, show that the dictionary arrives whole
  // and not just its id.
  const nlohmann::json messages = Sim().Show(Device())["messages"];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["MessageId"], 7);
  EXPECT_EQ(messages[0]["Extra"], "yes");
  EXPECT_EQ(messages[1]["MessageId"], 8);

  // The kept entry goes with the device: later messages fail, no new search.
  Sim().Unplug(Device());
  EXPECT_FALSE(device.SendMessage(CorvaneUsbOrletConfigurableDevice::CreateBaseMessage(9).get()));
  EXPECT_EQ(device.GetConfigurationDriverRegistryEntry(), kept);
}

TEST_F(ConfigurableDeviceTest, WithoutProviderEverySendFailsAndSearchesAgain) {
  // The usual device has to go first, because FirstUsbDevice takes the first match and should find
  // the one with the other driver.
  Sim().Unplug(Device());
  const uint32_t other = Sim().Plug({"--driver", "other", "--firmware", "0x0142"});
  auto entry = FirstUsbDevice();
  ASSERT_TRUE(entry);
  CorvaneUsbOrletConfigurableDevice device(entry);
  CFOwned<CFMutableDictionaryRef> message = CorvaneUsbOrletConfigurableDevice::CreateBaseMessage(1);
  EXPECT_FALSE(device.SendMessage(message));
  // The second send has to fail like the first and still leave no entry kept.
  EXPECT_FALSE(device.SendMessage(message));
  EXPECT_EQ(device.GetConfigurationDriverRegistryEntry(), 0u);
  EXPECT_TRUE(Sim().Show(other)["messages"].empty());

  // The two start values differ, so the final comparison cannot pass just because neither call
  // wrote anything.
  UInt32 firmware = 0, fromEntry = 1;
  EXPECT_TRUE(device.GetFirmwareVersion(&firmware));
  EXPECT_TRUE(entry->GetFirmwareVersion(&fromEntry));
  EXPECT_EQ(firmware, 0x0142u);
  EXPECT_EQ(firmware, fromEntry);
}

TEST_F(ConfigurableDeviceTest, ReleasesTheDeviceAndTheKeptEntryExactlyOnce) {
  // Read before the scope below, because the id is needed to look up the device's count after the
  // object is gone.
  const uint64_t entryID = Sim().Show(Device())["registryEntryID"];
  io_registry_entry_t kept = 0;
  {
    // The entry is passed as a temporary, so no other owner remains in the test and the end of the
    // scope must release the device.
    CorvaneUsbOrletConfigurableDevice device(FirstUsbDevice());
    ASSERT_TRUE(device.SendMessage(CorvaneUsbOrletConfigurableDevice::CreateBaseMessage(3).get()));
    kept = device.GetConfigurationDriverRegistryEntry();
    EXPECT_EQ(Refs(kept), 1u);
    EXPECT_EQ(OrletSim::RefsOf(Sim().Show(Device()), entryID), 1u);
  }
  // The name is used only to ask for its count. One release too few would leave 1 here.
  EXPECT_EQ(Refs(kept), 0u);
  EXPECT_EQ(OrletSim::RefsOf(Sim().Show(Device()), entryID), 0u);
}
