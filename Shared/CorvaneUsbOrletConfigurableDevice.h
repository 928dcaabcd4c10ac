// The driver's configuration side of one attached device: the registry entry
// of the user-client provider ("CorvaneUsbOrletUserClientDevice") somewhere
// below the device's node. Sends it configuration messages (property
// dictionaries holding "MessageId") and reads the device's firmware version.
//
// The configuration entry is searched at the first SendMessage that needs it
// and, once found, kept (with its reference) for the object's life, even if
// that entry goes away later; messages to it then fail.
//
// Threading: used on the owner's thread only; no locks.
#pragma once

#include "CorvaneShDrOrletUsbDeviceEntry.h"

#include <memory>

class CorvaneUsbOrletConfigurableDevice {
 public:
  // initWithDeviceEntry: shares the entry; no configuration entry yet.
  explicit CorvaneUsbOrletConfigurableDevice(std::shared_ptr<CorvaneShDrOrletUsbDeviceEntry> device);
  ~CorvaneUsbOrletConfigurableDevice();

  CorvaneUsbOrletConfigurableDevice(const CorvaneUsbOrletConfigurableDevice&) = delete;
  CorvaneUsbOrletConfigurableDevice& operator=(const CorvaneUsbOrletConfigurableDevice&) = delete;

  // A new message holding only "MessageId" (a signed 32-bit number); null
  // only when the dictionary can't be made.
  static CFOwned<CFMutableDictionaryRef> CreateBaseMessage(UInt32 messageId);
  // Delivers the dictionary to the configuration driver; true when the driver
  // accepted it. False without a configuration driver below the device (the
  // next call searches again).
  bool SendMessage(CFDictionaryRef message);
  // The first descendant of the device of IOClass
  // "CorvaneUsbOrletUserClientDevice", at any depth, with a reference the
  // caller owns; 0 when none.
  io_registry_entry_t FindConfigurationDriver() const;
  // "bcdDevice" of the device node, as the entry's GetFirmwareVersion.
  bool GetFirmwareVersion(UInt32* value) const;

  io_registry_entry_t GetConfigurationDriverRegistryEntry() const {
    return fConfigurationDriverRegistryEntry;
  }

 private:
  std::shared_ptr<CorvaneShDrOrletUsbDeviceEntry> fDevice;
  io_registry_entry_t fConfigurationDriverRegistryEntry = 0;
};
