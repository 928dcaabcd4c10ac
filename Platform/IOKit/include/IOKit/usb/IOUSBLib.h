// IOKit stand-in: the USB device user-client plug-in.
//
// IOCreatePlugInInterfaceForService(device, kIOUSBDeviceUserClientTypeID,
// kIOCFPlugInInterfaceID, ...) on an IOUSBDevice service gives a plug-in whose
// QueryInterface(kIOUSBDeviceInterfaceID187) returns the device interface.
// The device interface is a function table like every plug-in interface (see
// IOKit/IOCFPlugIn.h): call it as (*device)->USBDeviceOpen(device).
//
// Exclusive access: only one client at a time holds a device open; another
// USBDeviceOpen answers kIOReturnExclusiveAccess until the holder closes it.
// Re-enumeration drops the device's node from the registry and announces a
// new IOUSBDevice node (a new registry entry) for the same physical device;
// the old node then answers kIOReturnNoDevice.
#pragma once

#include <IOKit/IOCFPlugIn.h>

// 9DC7B780-9EC0-11D4-A54F-000A27052861
#define kIOUSBDeviceUserClientTypeID                                                            \
  CFUUIDGetConstantUUIDWithBytes(nullptr, 0x9D, 0xC7, 0xB7, 0x80, 0x9E, 0xC0, 0x11, 0xD4, 0xA5, \
                                 0x4F, 0x00, 0x0A, 0x27, 0x05, 0x28, 0x61)
// 3C9EE1EB-2402-11B2-8E7E-000A27801E86
#define kIOUSBDeviceInterfaceID187                                                              \
  CFUUIDGetConstantUUIDWithBytes(nullptr, 0x3C, 0x9E, 0xE1, 0xEB, 0x24, 0x02, 0x11, 0xB2, 0x8E, \
                                 0x7E, 0x00, 0x0A, 0x27, 0x80, 0x1E, 0x86)

struct IOUSBDeviceStruct187 {
  IOKIT_STANDIN_IUNKNOWN_ENTRIES;
  // kIOReturnExclusiveAccess while another client holds the device open;
  // kIOReturnNoDevice when the node has gone away.
  IOReturn (*USBDeviceOpen)(void* self);
  // kIOReturnNotOpen when this interface does not hold the device open;
  // kIOReturnNoDevice when the node has gone away meanwhile.
  IOReturn (*USBDeviceClose)(void* self);
  // Needs the device open (kIOReturnNotOpen otherwise). options must be 0.
  IOReturn (*USBDeviceReEnumerate)(void* self, UInt32 options);
  // The node's "idVendor", "idProduct" and "locationID".
  IOReturn (*GetDeviceVendor)(void* self, UInt16* vendor);
  IOReturn (*GetDeviceProduct)(void* self, UInt16* product);
  IOReturn (*GetLocationID)(void* self, UInt32* locationID);
};
typedef IOUSBDeviceStruct187 IOUSBDeviceInterface187;
