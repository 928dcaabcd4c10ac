/*
 * Delivers configuration messages to a USB device's kernel driver by setting properties on the
 * driver's registry entry, without opening a user-client connection. A caller starts from a base
 * dictionary carrying the message id and passes it to the send step, which finds the driver below
 * the device on first use. The entry found is then held until destruction.
 */
#include "CorvaneUsbOrletConfigurableDevice.h"

#include "DriverContract.h"

CorvaneUsbOrletConfigurableDevice::CorvaneUsbOrletConfigurableDevice(
    std::shared_ptr<CorvaneShDrOrletUsbDeviceEntry> device)
    : fDevice(std::move(device)) {}

CorvaneUsbOrletConfigurableDevice::~CorvaneUsbOrletConfigurableDevice() {
  if (fConfigurationDriverRegistryEntry != 0) IOObjectRelease(fConfigurationDriverRegistryEntry);
}

CFOwned<CFMutableDictionaryRef> CorvaneUsbOrletConfigurableDevice::CreateBaseMessage(UInt32 messageId) {
  CFOwned<CFMutableDictionaryRef> message = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  if (!message) return nullptr;
  // Ids from 0x80000000 up are stored as negative numbers with the same bits.
  const SInt32 id = static_cast<SInt32>(messageId);
  CFOwned<CFNumberRef> number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &id);
  if (!number) return nullptr;
  // The type callbacks make the dictionary retain the number, so it outlives this function's own
  // reference.
  CFDictionarySetValue(message, CFSTR(kCorvaneMessageIdKey), number);
  return message;
}

io_registry_entry_t CorvaneUsbOrletConfigurableDevice::FindConfigurationDriver() const {
  if (!fDevice) return 0;
  io_iterator_t descendants = 0;
  if (IORegistryEntryCreateIterator(fDevice->GetRegistryEntry(), kIOServicePlane,
                                    kIORegistryIterateRecursively, &descendants) != KERN_SUCCESS) {
    return 0;
  }
  io_registry_entry_t found = 0;
  while (io_registry_entry_t entry = IOIteratorNext(descendants)) {
    CFOwned<CFTypeRef> ioClass =
        IORegistryEntryCreateCFProperty(entry, CFSTR(kCorvaneIOClassKey), kCFAllocatorDefault, 0);
    // The type check must precede the cast, as a property can be any CF type. The comparison is
    // exact, so an entry whose class merely derives from the wanted one is passed over.
    if (ioClass && CFGetTypeID(ioClass) == CFStringGetTypeID() &&
        CFStringCompare(static_cast<CFStringRef>(ioClass.get()),
                        CFSTR(kCorvaneUserClientProviderClass), 0) == kCFCompareEqualTo) {
      // The iterator's reference passes to the caller, so this entry skips the release below.
      found = entry;
      break;
    }
    IOObjectRelease(entry);
  }
  IOObjectRelease(descendants);
  return found;
}

bool CorvaneUsbOrletConfigurableDevice::SendMessage(CFDictionaryRef message) {
  // A failed lookup is not remembered, so the next call searches again.
  if (fConfigurationDriverRegistryEntry == 0) {
    fConfigurationDriverRegistryEntry = FindConfigurationDriver();
    if (fConfigurationDriverRegistryEntry == 0) return false;
  }
  if (message == nullptr) return false;
  return IORegistryEntrySetCFProperties(fConfigurationDriverRegistryEntry, message) == KERN_SUCCESS;
}

bool CorvaneUsbOrletConfigurableDevice::GetFirmwareVersion(UInt32* value) const {
  if (!fDevice) return false;
  return CorvaneReadRegistryNumber(fDevice->GetRegistryEntry(), kCorvaneFirmwareKey, value);
}
