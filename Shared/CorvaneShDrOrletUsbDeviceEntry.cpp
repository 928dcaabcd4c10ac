/*
 * Reads number properties from a USB device's registry entry and finds the audio child through
 * which the device is driven. The getters differ only in their key and share one reader, while the
 * child search walks the service plane afresh at each call and caches nothing.
 */
#include "CorvaneShDrOrletUsbDeviceEntry.h"

#include "DriverContract.h"

bool CorvaneReadRegistryNumber(io_registry_entry_t entry, const char* key, UInt32* value) {
  if (value == nullptr) return false;
  CFOwned<CFStringRef> name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
  if (!name) return false;
  CFOwned<CFTypeRef> property = IORegistryEntryCreateCFProperty(entry, name, kCFAllocatorDefault, 0);
  if (!property) return false;
  // A property of another type, such as a string, is treated like a missing one, with *value
  // untouched.
  if (CFGetTypeID(property) != CFNumberGetTypeID()) return false;
  // Reading as signed and casting keeps the bits: a stored -2 gives 0xFFFFFFFE and true.
  SInt32 number = 0;
  const Boolean converted =
      CFNumberGetValue(static_cast<CFNumberRef>(property.get()), kCFNumberSInt32Type, &number);
  // The conversion stores a value even when it is not exact; the result says
  // whether to trust it.
  *value = static_cast<UInt32>(number);
  return converted != 0;
}

CorvaneShDrOrletUsbDeviceEntry::CorvaneShDrOrletUsbDeviceEntry(io_object_t registryObject)
    : fDevice(registryObject) {}

CorvaneShDrOrletUsbDeviceEntry::~CorvaneShDrOrletUsbDeviceEntry() {
  // An entry made with 0 holds no reference to give back.
  if (fDevice != 0) IOObjectRelease(fDevice);
}

bool CorvaneShDrOrletUsbDeviceEntry::GetProductId(UInt32* value) const {
  return CorvaneReadRegistryNumber(fDevice, kCorvaneIdProductKey, value);
}

bool CorvaneShDrOrletUsbDeviceEntry::GetLocationId(UInt32* value) const {
  return CorvaneReadRegistryNumber(fDevice, kCorvaneLocationKey, value);
}

bool CorvaneShDrOrletUsbDeviceEntry::GetFirmwareVersion(UInt32* value) const {
  return CorvaneReadRegistryNumber(fDevice, kCorvaneFirmwareKey, value);
}

io_object_t CorvaneShDrOrletUsbDeviceEntry::getUserClientService() const {
  io_iterator_t children = 0;
  if (IORegistryEntryGetChildIterator(fDevice, kIOServicePlane, &children) != KERN_SUCCESS) return 0;
  io_object_t found = 0;
  // Each child arrives with a reference. Those passed over are released here, and the match keeps
  // its reference for the caller.
  while (io_object_t child = IOIteratorNext(children)) {
    if (IOObjectConformsTo(child, kCorvaneAudioDeviceClass)) {
      found = child;
      break;
    }
    IOObjectRelease(child);
  }
  IOObjectRelease(children);
  return found;
}
