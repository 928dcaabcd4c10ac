// One attached USB device: an object of the I/O Registry (normally the
// device's node in the IOService plane) and the identity properties read
// from it.
//
// Ownership: the entry takes over the one reference it is created with and
// gives it back exactly once when it is destroyed; the creator must not
// release the object itself afterwards. The entry is neither copyable nor
// movable, so the reference cannot be given back twice.
//
// Threading: used by one thread at a time (the service's main thread, or the
// pane's).
#pragma once

#include <IOKit/IOKitLib.h>

class CorvaneShDrOrletUsbDeviceEntry {
 public:
  // initWithRegistryObject:
  explicit CorvaneShDrOrletUsbDeviceEntry(io_object_t registryObject);
  ~CorvaneShDrOrletUsbDeviceEntry();

  CorvaneShDrOrletUsbDeviceEntry(const CorvaneShDrOrletUsbDeviceEntry&) = delete;
  CorvaneShDrOrletUsbDeviceEntry& operator=(const CorvaneShDrOrletUsbDeviceEntry&) = delete;

  // The registry object itself; no new reference, valid while the entry lives.
  io_object_t GetRegistryEntry() const { return fDevice; }

  // Each reads one number property ("idProduct", "locationID", "bcdDevice")
  // as a signed 32-bit number. A missing property gives false and leaves
  // *value untouched; otherwise the result is that of the conversion.
  bool GetProductId(UInt32* value) const;
  bool GetLocationId(UInt32* value) const;
  bool GetFirmwareVersion(UInt32* value) const;

  // The first direct child (IOService plane, iterator order) that conforms
  // to "IOAudioDevice", with a reference the caller owns; 0 when none.
  io_object_t getUserClientService() const;

 private:
  io_object_t fDevice;
};

// Reads a number property of any registry object as a signed 32-bit number
// into *value: false, with *value untouched, when the property is missing;
// otherwise the result of the conversion. Shared by the classes that read
// the device's identity.
bool CorvaneReadRegistryNumber(io_registry_entry_t entry, const char* key, UInt32* value);
