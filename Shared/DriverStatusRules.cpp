/*
 * Works out the driver status, the firmware number with its text, and finds the Orlet in the
 * registry. ReadFirmwareVersion asks the connected driver first and falls back to
 * FindOrletDeviceEntry, which walks the USB devices and compares their number properties through
 * ReadSInt32Property. DriverStatusFor and the two conversions depend on their arguments alone.
 */
#include "DriverStatusRules.h"

#include "CorvaneUsbOrletConfigurableDevice.h"

#include <cstdio>

namespace {

// A number property of a registry object as a signed 32-bit number; false
// when the property is missing or not such a number.
bool ReadSInt32Property(io_object_t object, const char* key, SInt32* value) {
  CFOwned<CFStringRef> name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
  if (!name) return false;
  // Options 0 looks at this entry only, not at its parents or children.
  CFOwned<CFTypeRef> property = IORegistryEntryCreateCFProperty(object, name, kCFAllocatorDefault, 0);
  // The null test must come first, as CFGetTypeID needs a real object.
  if (!property || CFGetTypeID(property) != CFNumberGetTypeID()) return false;
  return CFNumberGetValue(static_cast<CFNumberRef>(property.get()), kCFNumberSInt32Type, value);
}

}  // namespace

DriverStatus DriverStatusFor(bool connected, bool rateAnswered, UInt32 rate, bool kernelExtensionMissing) {
  if (!connected) return kernelExtensionMissing ? kDriverStatusNotInstalled : kDriverStatusNotConnected;
  // rate means something only when the query answered, so this test precedes the one for 0.
  if (!rateAnswered) return kDriverStatusNotConnected;
  return rate != 0 ? kDriverStatusStreaming : kDriverStatusConnected;
}

double StreamingKiloHertz(UInt32 sampleRate) {
  // Single precision shows in the result: 44100 gives about 44.0999985, which rounds to 44.1 in
  // print.
  const float kiloHertz = static_cast<float>(sampleRate) / 1000.0f;
  return static_cast<double>(kiloHertz);
}

std::string FirmwareVersionText(UInt32 version) {
  const unsigned d3 = (version >> 12) & 0xF;
  const unsigned d2 = (version >> 8) & 0xF;
  const unsigned d1 = (version >> 4) & 0xF;
  const unsigned d0 = version & 0xF;
  // Each of the four digits can print as two characters (0xF as 15), so the longest text,
  // "1515.1515", needs 10 bytes with its end.
  char text[16];
  if (d3 != 0) {
    std::snprintf(text, sizeof text, "%u%u.%u%u", d3, d2, d1, d0);
  } else {
    std::snprintf(text, sizeof text, "%u.%u%u", d2, d1, d0);
  }
  return text;
}

std::optional<UInt32> ReadFirmwareVersion(CorvaneUsbOrletUserClient* connectedClient) {
  std::optional<UInt32> version;
  UInt32 value = 0;
  if (connectedClient != nullptr &&
      connectedClient->GetProperty(kCorvanePropertyFirmwareVersion, &value) == kIOReturnSuccess) {
    // Stored before the test for 0, so that a 0 remains the answer if the registry search below
    // finds nothing.
    version = value;
    if (value != 0) return version;
  }
  // The driver can't tell (or says 0): the device's USB release number.
  if (std::unique_ptr<CorvaneShDrOrletUsbDeviceEntry> entry = FindOrletDeviceEntry()) {
    CorvaneUsbOrletConfigurableDevice device(std::shared_ptr<CorvaneShDrOrletUsbDeviceEntry>(std::move(entry)));
    if (device.GetFirmwareVersion(&value)) version = value;
  }
  return version;
}

std::unique_ptr<CorvaneShDrOrletUsbDeviceEntry> FindOrletDeviceEntry() {
  mach_port_t masterPort = MACH_PORT_NULL;
  if (IOMasterPort(MACH_PORT_NULL, &masterPort) != KERN_SUCCESS) return nullptr;
  io_iterator_t services = 0;
  // IOServiceGetMatchingServices consumes the matching dictionary, so it is not released here.
  const kern_return_t matched =
      IOServiceGetMatchingServices(masterPort, IOServiceMatching(kCorvaneUsbDeviceClass), &services);
  mach_port_deallocate(mach_task_self(), masterPort);
  if (matched != KERN_SUCCESS) return nullptr;
  std::unique_ptr<CorvaneShDrOrletUsbDeviceEntry> entry;
  // Each service comes with a reference: the match hands it to the entry and leaves the loop
  // before the release below, the others are released there.
  while (io_object_t service = IOIteratorNext(services)) {
    SInt32 product = 0;
    SInt32 vendor = 0;
    if (ReadSInt32Property(service, kCorvaneIdProductKey, &product) && product == kOrletUsbProductId &&
        ReadSInt32Property(service, kCorvaneIdVendorKey, &vendor) && vendor == kCorvaneUsbVendorId) {
      entry = std::make_unique<CorvaneShDrOrletUsbDeviceEntry>(service);  // takes the reference
      break;
    }
    IOObjectRelease(service);
  }
  IOObjectRelease(services);
  return entry;
}
